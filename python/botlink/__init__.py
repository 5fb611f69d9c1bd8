"""botlink: Python interface to libbotlink, the link to a bot server.

    import botlink

    with botlink.Link("My team", "12345", "localhost", 3000) as link:
        bot = link.bot(0)
        bot.request()
        bot.drive(2, 2)
        while True:
            link.wait_cycle()
            print(bot.x, bot.y, bot.sensors)

The library is found through the BOTLINK_LIBRARY environment variable (the
path of libbotlink.so or botlink.dll), beside this package, or through the
system's loader. The package's version is the library's: a library of another
major version, or one without a function the package needs, raises
LibraryVersionError.
library() gives the C functions themselves, with their argument and result
types declared. botlink.sim drives botsim's control channel.
"""

from ._native import BotLinkInfo, LibraryNotFoundError, LibraryVersionError, __version__, library
from .errors import BotError, BotTimeoutError, ResultCode, last_error_detail, result_text
from .frame import Colour, Frame
from .bot import BOT_COUNT, MAX_SPEED, SENSOR_COUNT, Bot
from .link import Ball, Link, LinkInfo

__all__ = [
    "BOT_COUNT",
    "SENSOR_COUNT",
    "MAX_SPEED",
    "Ball",
    "Bot",
    "BotError",
    "BotLinkInfo",
    "BotTimeoutError",
    "Colour",
    "Frame",
    "LibraryNotFoundError",
    "LibraryVersionError",
    "Link",
    "LinkInfo",
    "ResultCode",
    "last_error_detail",
    "library",
    "result_text",
]
