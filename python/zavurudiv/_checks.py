"""Arguments checked before anything is sent: a wrong type raises TypeError, a value out
of range ValueError, each naming the parameter and what it takes."""

from __future__ import annotations

import operator
from typing import Any, Optional


def integer(name: str, value: Any, low: int, high: int, what: Optional[str] = None) -> int:
    """``value`` as an int in ``low`` ... ``high``; ``what`` describes the range."""
    if isinstance(value, bool):
        raise TypeError("%s must be an int, not bool" % name)
    try:
        number = operator.index(value)
    except TypeError:
        raise TypeError("%s must be an int, not %s" % (name, type(value).__name__)) from None
    if not low <= number <= high:
        raise ValueError("%s = %d is out of range: %s" % (name, number, what or "it must be from %d to %d"
                                                            % (low, high)))
    return number


def byte_string(name: str, value: Any) -> bytes:
    """The bytes of a bytes-like ``value`` (bytes, bytearray, memoryview, array, ...)."""
    if isinstance(value, str):
        raise TypeError("%s must be bytes-like, not str (encode it, or read the file in binary mode)" % name)
    try:
        view = memoryview(value)
    except TypeError:
        raise TypeError("%s must be bytes-like (bytes, bytearray, memoryview), not %s"
                        % (name, type(value).__name__)) from None
    with view:
        return view.tobytes()


def number(name: str, value: Any) -> float:
    """``value`` as a positive, finite number of seconds."""
    if isinstance(value, bool) or not isinstance(value, (int, float)):
        raise TypeError("%s must be a number of seconds, not %s" % (name, type(value).__name__))
    if not 0 < value < float("inf"):
        raise ValueError("%s = %r is out of range: it must be a positive number of seconds" % (name, value))
    return float(value)
