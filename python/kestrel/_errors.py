"""The exceptions of kestrel: every failure of the library is one of them."""

from __future__ import annotations

import errno as _errno


class Error(Exception):
    """A call of kestrel failed; the message is the library's."""


class NotADisc(Error):
    """The source is no DVD-Video disc the library can read (a missing path,
    a folder without VIDEO_TS, a file that is no disc image)."""


class NoSuchTitle(Error, LookupError):
    """The disc has no such title, or the title no such angle."""


class ReadError(Error, OSError):
    """Reading the disc failed; ``errno`` says how (EIO when the library
    does not know)."""

    def __init__(self, message: str, err: int = _errno.EIO) -> None:
        OSError.__init__(self, err, message)

    def __str__(self) -> str:
        return str(self.strerror)


class CallbackError(ReadError):
    """A file object or a logger given to kestrel raised; the exception it
    raised is the ``__cause__``."""


class ClosedError(Error, ValueError):
    """The disc or the title stream is closed."""


def make(kind: str, message: str, cause: object, err: int) -> BaseException:
    """Builds the exception the low layer raises (called from C++)."""
    error: BaseException
    if kind == "ValueError":
        error = ValueError(message)
    elif kind in ("ReadError", "CallbackError"):
        error = globals()[kind](message, err or _errno.EIO)
    else:
        error = globals()[kind](message)
    if isinstance(cause, BaseException):
        error.__cause__ = cause
    return error
