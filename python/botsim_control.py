"""The earlier name of botlink.sim, botsim's control channel from Python:
scripts that import botsim_control from python/ keep working."""

from botlink.sim import BotsimControl, ControlError

__all__ = ["BotsimControl", "ControlError"]
