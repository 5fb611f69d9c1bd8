"""The package's version: always the library's (BOTLINK_VERSION_* in botlink.h),
so that a package and a library of one version belong together."""

__version__ = "1.1.0"
