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
path of libbotlink.so), beside this package, or through the system's loader.
library() gives the C functions themselves, with their argument and result
types declared. botlink.sim drives botsim's control channel.
"""

from ._native import BotLinkInfo, LibraryNotFoundError, library
from .errors import BotError, BotTimeoutError, ResultCode, last_error_detail, result_text
from .frame import Colour, Frame
from .bot import BOT_COUNT, MAX_SPEED, SENSOR_COUNT, Bot
from .link import Ball, Link, LinkInfo

__version__ = "0.1.0"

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
    "Link",
    "LinkInfo",
    "ResultCode",
    "last_error_detail",
    "library",
    "result_text",
]
