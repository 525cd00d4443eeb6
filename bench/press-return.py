"""Presses Return on the X display (XTest, to the focused window) and waits
for a file: prints the milliseconds from the key press to the file."""
import ctypes
import os
import sys
import time

path = sys.argv[1]
limit = float(sys.argv[2]) if len(sys.argv) > 2 else 20.0
x11 = ctypes.cdll.LoadLibrary("libX11.so.6")
xtst = ctypes.cdll.LoadLibrary("libXtst.so.6")
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
x11.XFlush.argtypes = [ctypes.c_void_p]
x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
display = x11.XOpenDisplay(None)
if not display:
    sys.exit("cannot open the display")
XK_Return = 0xFF0D
code = x11.XKeysymToKeycode(display, XK_Return)
start = time.monotonic()
xtst.XTestFakeKeyEvent(display, code, 1, 0)
x11.XFlush(display)
xtst.XTestFakeKeyEvent(display, code, 0, 0)
x11.XFlush(display)
while not os.path.exists(path):
    if time.monotonic() - start > limit:
        sys.exit(f"no file {limit:.0f} s after Return")
    time.sleep(0.0005)
print(round((time.monotonic() - start) * 1000))
x11.XCloseDisplay(display)
