"""One decoded camera frame of the server's video stream."""

from __future__ import annotations

from typing import TYPE_CHECKING, Any, NamedTuple

if TYPE_CHECKING:
    import numpy


class Colour(NamedTuple):
    """A colour as the light sensors see it, each channel 0 to 255."""

    red: int
    green: int
    blue: int


class Frame:
    """A frame: width x height pixels, 3 bytes each in the order blue, green,
    red, rows top to bottom without gaps (row stride width * 3).

    number counts the frames decoded since the process started, so a new
    frame can be told from the one seen before.
    """

    __slots__ = ("width", "height", "number", "bgr")

    def __init__(self, width: int, height: int, number: int, bgr: bytearray) -> None:
        if len(bgr) != width * height * 3:
            raise ValueError(f"a {width} x {height} frame has {width * height * 3} bytes, not {len(bgr)}")
        self.width = width
        self.height = height
        self.number = number
        self.bgr = bgr

    def __repr__(self) -> str:
        return f"Frame(width={self.width}, height={self.height}, number={self.number})"

    def pixel(self, x: int, y: int) -> Colour:
        """The colour of pixel (x, y), (0, 0) being the top left corner."""
        if not (0 <= x < self.width and 0 <= y < self.height):
            raise IndexError(f"pixel ({x}, {y}) is outside the {self.width} x {self.height} frame")
        start = (y * self.width + x) * 3
        blue, green, red = self.bgr[start : start + 3]
        return Colour(red, green, blue)

    def rgb(self) -> bytes:
        """The pixels as bytes in the order red, green, blue."""
        rgb = bytearray(len(self.bgr))
        rgb[0::3] = self.bgr[2::3]
        rgb[1::3] = self.bgr[1::3]
        rgb[2::3] = self.bgr[0::3]
        return bytes(rgb)

    def array(self) -> "numpy.ndarray":
        """The pixels as a numpy array of shape (height, width, 3), channels
        blue, green, red (frame.array()[..., ::-1] is RGB). The array shares
        the frame's memory: nothing is copied. Needs numpy."""
        try:
            import numpy
        except ImportError as error:
            raise ImportError("Frame.array() needs numpy (pip install numpy); Frame.bgr and Frame.rgb() do not") from error
        return numpy.frombuffer(self.bgr, dtype=numpy.uint8).reshape(self.height, self.width, 3)

    def ppm(self) -> bytes:
        """The frame as a binary PPM (P6) image file."""
        return b"P6\n%d %d\n255\n" % (self.width, self.height) + self.rgb()

    def image(self) -> Any:
        """The frame as a Pillow image (mode RGB). Needs Pillow."""
        try:
            from PIL import Image
        except ImportError as error:
            raise ImportError("Frame.image() needs Pillow (pip install Pillow); Frame.ppm() does not") from error
        return Image.frombytes("RGB", (self.width, self.height), self.rgb())
