#!/usr/bin/env python3
"""Desktop set-ups and requests on the test's X display ($DISPLAY) that no
packaged tool makes: monitors, and what a window manager's buttons ask for.

  x11_desk.py monitors NAME:WxH+X+Y[:primary] ...
      Splits the screen into RandR monitors, as a desk of several displays has.
      The first monitor takes the screen's output, the others none.
  x11_desk.py maximize WINDOW_ID
      Asks the window manager to maximise the window (_NET_WM_STATE).
  x11_desk.py close WINDOW_ID
      Asks the window to close as a window manager's close button does
      (WM_DELETE_WINDOW), so the program runs its normal close handling.
"""
import ctypes
import ctypes.util
import re
import sys


class MonitorInfo(ctypes.Structure):
    _fields_ = [
        ("name", ctypes.c_ulong),
        ("primary", ctypes.c_int),
        ("automatic", ctypes.c_int),
        ("noutput", ctypes.c_int),
        ("x", ctypes.c_int),
        ("y", ctypes.c_int),
        ("width", ctypes.c_int),
        ("height", ctypes.c_int),
        ("mwidth", ctypes.c_int),
        ("mheight", ctypes.c_int),
        ("outputs", ctypes.POINTER(ctypes.c_ulong)),
    ]


class ScreenResources(ctypes.Structure):
    _fields_ = [
        ("timestamp", ctypes.c_ulong),
        ("config_timestamp", ctypes.c_ulong),
        ("ncrtc", ctypes.c_int),
        ("crtcs", ctypes.c_void_p),
        ("noutput", ctypes.c_int),
        ("outputs", ctypes.POINTER(ctypes.c_ulong)),
    ]


class ClientMessageData(ctypes.Union):
    _fields_ = [("b", ctypes.c_char * 20), ("s", ctypes.c_short * 10), ("l", ctypes.c_long * 5)]


class XClientMessageEvent(ctypes.Structure):
    _fields_ = [
        ("type", ctypes.c_int),
        ("serial", ctypes.c_ulong),
        ("send_event", ctypes.c_int),
        ("display", ctypes.c_void_p),
        ("window", ctypes.c_ulong),
        ("message_type", ctypes.c_ulong),
        ("format", ctypes.c_int),
        ("data", ClientMessageData),
    ]


class XEvent(ctypes.Union):
    _fields_ = [("xclient", XClientMessageEvent), ("pad", ctypes.c_long * 24)]


def load():
    x11 = ctypes.cdll.LoadLibrary(ctypes.util.find_library("X11") or "libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XDefaultRootWindow.restype = ctypes.c_ulong
    x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.POINTER(XEvent)]
    x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    return x11


def monitors(x11, display, specs):
    xrandr = ctypes.cdll.LoadLibrary(ctypes.util.find_library("Xrandr") or "libXrandr.so.2")
    xrandr.XRRGetScreenResourcesCurrent.restype = ctypes.POINTER(ScreenResources)
    xrandr.XRRGetScreenResourcesCurrent.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    xrandr.XRRAllocateMonitor.restype = ctypes.POINTER(MonitorInfo)
    xrandr.XRRAllocateMonitor.argtypes = [ctypes.c_void_p, ctypes.c_int]
    xrandr.XRRSetMonitor.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(MonitorInfo)]
    root = x11.XDefaultRootWindow(display)
    resources = xrandr.XRRGetScreenResourcesCurrent(display, root).contents
    if resources.noutput < 1:
        print("x11_desk: the screen has no output", file=sys.stderr)
        return 1
    for i, spec in enumerate(specs):
        m = re.fullmatch(r"([^:]+):(\d+)x(\d+)\+(\d+)\+(\d+)(:primary)?", spec)
        if not m:
            print(f"x11_desk: bad monitor {spec!r}", file=sys.stderr)
            return 2
        with_output = i == 0
        monitor = xrandr.XRRAllocateMonitor(display, 1 if with_output else 0)
        info = monitor.contents
        info.name = x11.XInternAtom(display, m.group(1).encode(), False)
        info.primary = 1 if m.group(6) else 0
        info.automatic = 0
        info.width, info.height = int(m.group(2)), int(m.group(3))
        info.x, info.y = int(m.group(4)), int(m.group(5))
        info.mwidth, info.mheight = info.width * 254 // 960, info.height * 254 // 960  # 96 dpi
        info.noutput = 1 if with_output else 0
        if with_output:
            info.outputs[0] = resources.outputs[0]
        xrandr.XRRSetMonitor(display, root, monitor)
    return 0


def maximize(x11, display, window):
    event = XEvent()
    event.xclient.type = 33  # ClientMessage
    event.xclient.window = window
    event.xclient.message_type = x11.XInternAtom(display, b"_NET_WM_STATE", False)
    event.xclient.format = 32
    event.xclient.data.l[0] = 1  # _NET_WM_STATE_ADD
    event.xclient.data.l[1] = x11.XInternAtom(display, b"_NET_WM_STATE_MAXIMIZED_VERT", False)
    event.xclient.data.l[2] = x11.XInternAtom(display, b"_NET_WM_STATE_MAXIMIZED_HORZ", False)
    event.xclient.data.l[3] = 1  # asked by an application
    mask = (1 << 19) | (1 << 20)  # SubstructureNotify | SubstructureRedirect
    ok = x11.XSendEvent(display, x11.XDefaultRootWindow(display), False, mask, ctypes.byref(event))
    return 0 if ok else 1


def close(x11, display, window):
    event = XEvent()
    event.xclient.type = 33  # ClientMessage
    event.xclient.window = window
    event.xclient.message_type = x11.XInternAtom(display, b"WM_PROTOCOLS", False)
    event.xclient.format = 32
    event.xclient.data.l[0] = x11.XInternAtom(display, b"WM_DELETE_WINDOW", False)
    event.xclient.data.l[1] = 0  # CurrentTime
    ok = x11.XSendEvent(display, window, False, 0, ctypes.byref(event))
    return 0 if ok else 1


def main() -> int:
    if len(sys.argv) < 3 or sys.argv[1] not in ("monitors", "maximize", "close"):
        print(__doc__, file=sys.stderr)
        return 2
    x11 = load()
    display = x11.XOpenDisplay(None)
    if not display:
        print("x11_desk: cannot open the display", file=sys.stderr)
        return 1
    if sys.argv[1] == "monitors":
        rc = monitors(x11, display, sys.argv[2:])
    elif sys.argv[1] == "maximize":
        rc = maximize(x11, display, int(sys.argv[2], 0))
    else:
        rc = close(x11, display, int(sys.argv[2], 0))
    x11.XSync(display, False)
    x11.XCloseDisplay(display)
    return rc


if __name__ == "__main__":
    sys.exit(main())
