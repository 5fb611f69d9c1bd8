"""The wheel's tags. pyproject.toml holds the rest.

A wheel built for a named platform (bdist_wheel --plat-name win_amd64, the
Windows zip's wheel that carries botlink.dll) holds a library for that
platform and for no other, but no compiled Python: py3-none-PLATFORM."""

from setuptools import setup
from wheel.bdist_wheel import bdist_wheel


class bdist_wheel_with_library(bdist_wheel):
    def get_tag(self):
        if not self.plat_name_supplied:
            return super().get_tag()
        return "py3", "none", self.plat_name.replace("-", "_").replace(".", "_")


setup(cmdclass={"bdist_wheel": bdist_wheel_with_library})
