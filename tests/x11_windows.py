"""Looks at another program's top-level windows on an X display, as a user
would: finds them by title, takes what is on screen over them, closes them
with the close box's request. Standard library only (ctypes on libX11).

    proc, name = start_xvfb()
    with Display(name) as display:
        window = display.find('Камера 127.0.0.1', timeout=30)
        display.capture(window).save_png('out/camera.png')
        display.close(window)
        assert display.gone(window)
    stop_xvfb(proc)
"""
import ctypes
import os
import select
import shutil
import struct
import subprocess
import tempfile
import time
import zlib


class Missing(Exception):
    """Something the tests need from the machine is not there (skip, not fail)."""


# ---------------------------------------------------------------- Xvfb

def start_xvfb():
    """Xvfb on the first free display number, told back through -displayfd.
    Returns (process, ':N')."""
    if shutil.which('Xvfb') is None:
        raise Missing('Xvfb is not installed (apt install xvfb)')
    read_end, write_end = os.pipe()
    errors = tempfile.TemporaryFile()
    try:
        proc = subprocess.Popen(
            ['Xvfb', '-displayfd', str(write_end), '-screen', '0', '1280x1024x24',
             '-nolisten', 'tcp', '-noreset'],
            pass_fds=(write_end,), stdin=subprocess.DEVNULL,
            stdout=subprocess.DEVNULL, stderr=errors)
    finally:
        os.close(write_end)
    number, end = b'', time.monotonic() + 30
    try:
        while not number.endswith(b'\n') and time.monotonic() < end:
            if select.select([read_end], [], [], 0.2)[0]:
                chunk = os.read(read_end, 32)
                if not chunk:
                    break
                number += chunk
    finally:
        os.close(read_end)
    if not number.endswith(b'\n'):
        stop_xvfb(proc)
        errors.seek(0)
        said = errors.read().decode('utf-8', 'replace').strip()
        errors.close()
        raise RuntimeError('Xvfb did not start' + (': ' + said[-2000:] if said else ''))
    errors.close()  # Xvfb keeps its own handle; ours is not needed any more
    return proc, ':' + number.decode().strip()


def stop_xvfb(proc):
    if proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


# ---------------------------------------------------------------- Xlib

Window = ctypes.c_ulong
Atom = ctypes.c_ulong

IS_VIEWABLE = 2
Z_PIXMAP = 2
ALL_PLANES = 0xFFFFFFFFFFFFFFFF
ANY_PROPERTY_TYPE = 0
SUCCESS = 0
CLIENT_MESSAGE = 33
CURRENT_TIME = 0
LSB_FIRST = 0


class XErrorEvent(ctypes.Structure):
    _fields_ = [('type', ctypes.c_int),
                ('display', ctypes.c_void_p),
                ('resourceid', ctypes.c_ulong),
                ('serial', ctypes.c_ulong),
                ('error_code', ctypes.c_ubyte),
                ('request_code', ctypes.c_ubyte),
                ('minor_code', ctypes.c_ubyte)]


class XWindowAttributes(ctypes.Structure):
    _fields_ = [('x', ctypes.c_int), ('y', ctypes.c_int),
                ('width', ctypes.c_int), ('height', ctypes.c_int),
                ('border_width', ctypes.c_int),
                ('depth', ctypes.c_int),
                ('visual', ctypes.c_void_p),
                ('root', Window),
                ('class_', ctypes.c_int),
                ('bit_gravity', ctypes.c_int),
                ('win_gravity', ctypes.c_int),
                ('backing_store', ctypes.c_int),
                ('backing_planes', ctypes.c_ulong),
                ('backing_pixel', ctypes.c_ulong),
                ('save_under', ctypes.c_int),
                ('colormap', ctypes.c_ulong),
                ('map_installed', ctypes.c_int),
                ('map_state', ctypes.c_int),
                ('all_event_masks', ctypes.c_long),
                ('your_event_mask', ctypes.c_long),
                ('do_not_propagate_mask', ctypes.c_long),
                ('override_redirect', ctypes.c_int),
                ('screen', ctypes.c_void_p)]


class XImageFuncs(ctypes.Structure):
    # Only destroy_image is called; the others keep the offsets right.
    _fields_ = [('create_image', ctypes.c_void_p),
                ('destroy_image', ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p)),
                ('get_pixel', ctypes.c_void_p),
                ('put_pixel', ctypes.c_void_p),
                ('sub_image', ctypes.c_void_p),
                ('add_pixel', ctypes.c_void_p)]


class XImage(ctypes.Structure):
    _fields_ = [('width', ctypes.c_int), ('height', ctypes.c_int),
                ('xoffset', ctypes.c_int),
                ('format', ctypes.c_int),
                ('data', ctypes.c_void_p),
                ('byte_order', ctypes.c_int),
                ('bitmap_unit', ctypes.c_int),
                ('bitmap_bit_order', ctypes.c_int),
                ('bitmap_pad', ctypes.c_int),
                ('depth', ctypes.c_int),
                ('bytes_per_line', ctypes.c_int),
                ('bits_per_pixel', ctypes.c_int),
                ('red_mask', ctypes.c_ulong),
                ('green_mask', ctypes.c_ulong),
                ('blue_mask', ctypes.c_ulong),
                ('obdata', ctypes.c_void_p),
                ('f', XImageFuncs)]


class XClientMessageEvent(ctypes.Structure):
    _fields_ = [('type', ctypes.c_int),
                ('serial', ctypes.c_ulong),
                ('send_event', ctypes.c_int),
                ('display', ctypes.c_void_p),
                ('window', Window),
                ('message_type', Atom),
                ('format', ctypes.c_int),
                ('l', ctypes.c_long * 5)]


class XEvent(ctypes.Union):
    # XSendEvent copies a whole XEvent, 24 longs, whatever the kind.
    _fields_ = [('type', ctypes.c_int),
                ('xclient', XClientMessageEvent),
                ('pad', ctypes.c_long * 24)]


ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.POINTER(XErrorEvent))

_xlib = None
_handler = None
# (error code, request code, resource) of every X error since the last reset.
# Windows of other programs come and go while we look at them; the default
# handler would end this process on the first BadWindow.
x_errors = []


def _record_error(display, event):
    e = event.contents
    x_errors.append((e.error_code, e.request_code, e.resourceid))
    del x_errors[:-1000]  # a long wait over churning windows must not grow it for ever
    return 0


def _load():
    global _xlib, _handler
    if _xlib is not None:
        return _xlib
    try:
        x = ctypes.CDLL('libX11.so.6')
    except OSError as e:
        raise Missing('libX11.so.6 cannot be loaded: %s' % e)
    vp, c_int, c_uint, c_long = ctypes.c_void_p, ctypes.c_int, ctypes.c_uint, ctypes.c_long
    P = ctypes.POINTER
    sigs = {
        'XOpenDisplay': (vp, [ctypes.c_char_p]),
        'XCloseDisplay': (c_int, [vp]),
        'XSetErrorHandler': (vp, [ERROR_HANDLER]),
        'XDefaultScreen': (c_int, [vp]),
        'XRootWindow': (Window, [vp, c_int]),
        'XDisplayWidth': (c_int, [vp, c_int]),
        'XDisplayHeight': (c_int, [vp, c_int]),
        'XInternAtom': (Atom, [vp, ctypes.c_char_p, c_int]),
        'XQueryTree': (c_int, [vp, Window, P(Window), P(Window), P(P(Window)), P(c_uint)]),
        'XFree': (c_int, [vp]),
        'XGetWindowProperty': (c_int, [vp, Window, Atom, c_long, c_long, c_int, Atom,
                                       P(Atom), P(c_int), P(ctypes.c_ulong),
                                       P(ctypes.c_ulong), P(vp)]),
        'XGetWindowAttributes': (c_int, [vp, Window, P(XWindowAttributes)]),
        'XTranslateCoordinates': (c_int, [vp, Window, Window, c_int, c_int,
                                          P(c_int), P(c_int), P(Window)]),
        'XGetImage': (P(XImage), [vp, Window, c_int, c_int, c_uint, c_uint,
                                  ctypes.c_ulong, c_int]),
        'XSendEvent': (c_int, [vp, Window, c_int, c_long, P(XEvent)]),
        'XFlush': (c_int, [vp]),
        'XSync': (c_int, [vp, c_int]),
    }
    for name, (restype, argtypes) in sigs.items():
        fn = getattr(x, name)
        fn.restype, fn.argtypes = restype, argtypes
    _handler = ERROR_HANDLER(_record_error)  # kept referenced for as long as X may call it
    x.XSetErrorHandler(_handler)
    _xlib = x
    return x


def _decode(raw, utf8):
    if utf8:
        return raw.decode('utf-8', 'replace')
    # WM_NAME is STRING (latin-1) by the book, but some programs put UTF-8 or
    # compound text there; take UTF-8 when it decodes.
    try:
        return raw.decode('utf-8')
    except UnicodeDecodeError:
        return raw.decode('latin-1')


class Display:
    def __init__(self, name):
        self._x = _load()
        self._d = self._x.XOpenDisplay(name.encode())
        if not self._d:
            raise Missing('cannot open X display %s' % name)
        self._screen = self._x.XDefaultScreen(self._d)
        self.root = self._x.XRootWindow(self._d, self._screen)
        self._atoms = {}

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close_display()

    def close_display(self):
        if self._d:
            self._x.XCloseDisplay(self._d)
            self._d = None

    def atom(self, name):
        if name not in self._atoms:
            self._atoms[name] = self._x.XInternAtom(self._d, name.encode(), 0)
        return self._atoms[name]

    # ---- the window tree

    def _query_tree(self, window):
        """(parent, [children]) or None when the window is gone."""
        root, parent = Window(), Window()
        children = ctypes.POINTER(Window)()
        count = ctypes.c_uint()
        if not self._x.XQueryTree(self._d, window, ctypes.byref(root), ctypes.byref(parent),
                                  ctypes.byref(children), ctypes.byref(count)):
            return None
        try:
            return parent.value, [children[i] for i in range(count.value)]
        finally:
            if children:
                self._x.XFree(children)

    def _all_windows(self):
        found, todo = [], [self.root]
        while todo:
            tree = self._query_tree(todo.pop())
            if tree is None:
                continue
            for child in tree[1]:
                found.append(child)
                todo.append(child)
        return found

    def _property(self, window, name, req_type=ANY_PROPERTY_TYPE):
        """(type atom, format, bytes) of a property, or None."""
        actual_type, actual_format = Atom(), ctypes.c_int()
        nitems, after = ctypes.c_ulong(), ctypes.c_ulong()
        data = ctypes.c_void_p()
        status = self._x.XGetWindowProperty(
            self._d, window, self.atom(name), 0, 1 << 16, 0, req_type,
            ctypes.byref(actual_type), ctypes.byref(actual_format),
            ctypes.byref(nitems), ctypes.byref(after), ctypes.byref(data))
        if status != SUCCESS:
            return None
        try:
            if not actual_type.value or not data.value:
                return None
            # Xlib hands format 32 items back as C longs, 8 bytes each here.
            size = {8: 1, 16: ctypes.sizeof(ctypes.c_short),
                    32: ctypes.sizeof(ctypes.c_long)}[actual_format.value]
            return (actual_type.value, actual_format.value,
                    ctypes.string_at(data.value, nitems.value * size))
        finally:
            if data.value:
                self._x.XFree(data)

    def title(self, window):
        """The window's title, or None when it has none (or is gone)."""
        utf8 = self.atom('UTF8_STRING')
        prop = self._property(window, '_NET_WM_NAME', utf8)
        if prop and prop[1] == 8:
            return _decode(prop[2], True)
        prop = self._property(window, 'WM_NAME')
        if prop and prop[1] == 8:
            return _decode(prop[2], prop[0] == utf8)
        return None

    def titles(self):
        """[(window, title)] of every window under the root that has a title."""
        result = []
        for window in self._all_windows():
            text = self.title(window)
            if text is not None:
                result.append((window, text))
        return result

    def _attributes(self, window):
        attrs = XWindowAttributes()
        if not self._x.XGetWindowAttributes(self._d, window, ctypes.byref(attrs)):
            return None
        return attrs

    def viewable(self, window):
        attrs = self._attributes(window)
        return attrs is not None and attrs.map_state == IS_VIEWABLE

    # ---- waiting for windows

    def _wait(self, match, timeout, viewable):
        end = time.monotonic() + timeout
        while True:
            for window, text in self.titles():
                if match(text) and (not viewable or self.viewable(window)):
                    return window, text
            if time.monotonic() >= end:
                return 0, ''
            time.sleep(0.1)

    def find(self, title, timeout=30.0, viewable=True):
        """The window titled exactly `title`, or 0 when none shows in time."""
        return self._wait(lambda text: text == title, timeout, viewable)[0]

    def find_prefix(self, prefix, timeout=30.0, viewable=True):
        """(window, title) of a window whose title starts with `prefix`, or (0, '')."""
        return self._wait(lambda text: text.startswith(prefix), timeout, viewable)

    def gone(self, window, timeout=10.0):
        """True once the window no longer exists or is no longer viewable."""
        end = time.monotonic() + timeout
        while self.viewable(window):
            if time.monotonic() >= end:
                return False
            time.sleep(0.1)
        return True

    # ---- looking

    def geometry(self, window):
        """(x, y, width, height) of the window's inside, in root coordinates."""
        attrs = self._attributes(window)
        if attrs is None:
            raise RuntimeError('window 0x%x is gone' % window)
        x, y, child = ctypes.c_int(), ctypes.c_int(), Window()
        if not self._x.XTranslateCoordinates(self._d, window, self.root, 0, 0,
                                             ctypes.byref(x), ctypes.byref(y),
                                             ctypes.byref(child)):
            raise RuntimeError('window 0x%x is gone' % window)
        return x.value, y.value, attrs.width, attrs.height

    def capture(self, window):
        """What is on screen over the window (part off screen left out), as an Image."""
        x, y, width, height = self.geometry(window)
        screen_w = self._x.XDisplayWidth(self._d, self._screen)
        screen_h = self._x.XDisplayHeight(self._d, self._screen)
        left, top = max(x, 0), max(y, 0)
        right, bottom = min(x + width, screen_w), min(y + height, screen_h)
        if right <= left or bottom <= top:
            raise RuntimeError('window 0x%x is off screen at %s' % (window, (x, y, width, height)))
        # From the root, not the window: that is what the user sees, child
        # windows and anything on top included.
        return self.capture_root(left, top, right - left, bottom - top)

    def capture_root(self, x, y, width, height):
        image = self._x.XGetImage(self._d, self.root, x, y, width, height, ALL_PLANES, Z_PIXMAP)
        if not image:
            raise RuntimeError('XGetImage failed for %dx%d at %d,%d' % (width, height, x, y))
        try:
            return _to_rgb(image.contents)
        finally:
            image.contents.f.destroy_image(ctypes.cast(image, ctypes.c_void_p))

    # ---- acting

    def _protocols(self, window):
        prop = self._property(window, 'WM_PROTOCOLS', self.atom('ATOM'))
        if not prop or prop[1] != 32:
            return []
        count = len(prop[2]) // ctypes.sizeof(ctypes.c_long)
        return list(struct.unpack('%dL' % count, prop[2]))

    def _delete_target(self, window):
        """The window itself, an ancestor or a descendant that takes WM_DELETE_WINDOW."""
        delete = self.atom('WM_DELETE_WINDOW')
        ancestor = window
        while ancestor and ancestor != self.root:
            if delete in self._protocols(ancestor):
                return ancestor
            tree = self._query_tree(ancestor)
            ancestor = tree[0] if tree else 0
        todo = [window]
        while todo:
            tree = self._query_tree(todo.pop(0))
            for child in tree[1] if tree else []:
                if delete in self._protocols(child):
                    return child
                todo.append(child)
        return 0

    def close(self, window):
        """Asks the window to close, as its close box does. Returns the
        window the request went to."""
        target = self._delete_target(window) or window
        event = XEvent()
        event.xclient.type = CLIENT_MESSAGE
        event.xclient.window = target
        event.xclient.message_type = self.atom('WM_PROTOCOLS')
        event.xclient.format = 32
        event.xclient.l[0] = self.atom('WM_DELETE_WINDOW')
        event.xclient.l[1] = CURRENT_TIME
        if not self._x.XSendEvent(self._d, target, 0, 0, ctypes.byref(event)):
            raise RuntimeError('XSendEvent to 0x%x failed' % target)
        self._x.XFlush(self._d)
        return target

    def sync(self):
        """Waits until the X server has handled everything asked so far."""
        self._x.XSync(self._d, 0)


def _to_rgb(image):
    width, height = image.width, image.height
    if (image.bits_per_pixel != 32 or image.red_mask != 0xFF0000
            or image.green_mask != 0xFF00 or image.blue_mask != 0xFF):
        raise RuntimeError('unsupported pixel layout: %d bits, masks %x/%x/%x' % (
            image.bits_per_pixel, image.red_mask, image.green_mask, image.blue_mask))
    stride = image.bytes_per_line
    data = ctypes.string_at(image.data, stride * height)
    if stride != width * 4:
        data = b''.join(data[row * stride:row * stride + width * 4] for row in range(height))
    # Each pixel is one 32-bit word: B G R X in memory when least significant
    # byte first, X R G B otherwise.
    r, g, b = (2, 1, 0) if image.byte_order == LSB_FIRST else (1, 2, 3)
    rgb = bytearray(width * height * 3)
    rgb[0::3] = data[r::4]
    rgb[1::3] = data[g::4]
    rgb[2::3] = data[b::4]
    return Image(width, height, bytes(rgb))


# ---------------------------------------------------------------- images

class Image:
    def __init__(self, width, height, rgb):
        if len(rgb) != width * height * 3:
            raise ValueError('%d bytes for %dx%d RGB' % (len(rgb), width, height))
        self.width, self.height, self.rgb = width, height, rgb

    def pixel(self, x, y):
        at = (y * self.width + x) * 3
        return tuple(self.rgb[at:at + 3])

    def crop(self, x, y, w, h):
        if x < 0 or y < 0 or w < 0 or h < 0 or x + w > self.width or y + h > self.height:
            raise ValueError('crop %s outside %dx%d' % ((x, y, w, h), self.width, self.height))
        rows = (self.rgb[((y + row) * self.width + x) * 3:((y + row) * self.width + x + w) * 3]
                for row in range(h))
        return Image(w, h, b''.join(rows))

    def save_png(self, path):
        folder = os.path.dirname(path)
        if folder:
            os.makedirs(folder, exist_ok=True)
        line = self.width * 3
        raw = b''.join(b'\x00' + self.rgb[row * line:(row + 1) * line]
                       for row in range(self.height))

        def chunk(kind, body):
            return (struct.pack('>I', len(body)) + kind + body
                    + struct.pack('>I', zlib.crc32(kind + body) & 0xFFFFFFFF))

        with open(path, 'wb') as f:
            f.write(b'\x89PNG\r\n\x1a\n'
                    + chunk(b'IHDR', struct.pack('>IIBBBBB', self.width, self.height,
                                                 8, 2, 0, 0, 0))
                    + chunk(b'IDAT', zlib.compress(raw, 6))
                    + chunk(b'IEND', b''))

    def differs(self, other):
        """Fraction of pixels where some channel differs by more than 24."""
        if (self.width, self.height) != (other.width, other.height):
            raise ValueError('sizes differ: %dx%d and %dx%d' % (
                self.width, self.height, other.width, other.height))
        pixels = self.width * self.height
        if not pixels or self.rgb == other.rgb:
            return 0.0
        # A Python loop over a full screen takes seconds, so the channels go
        # through big-integer arithmetic instead, one 16-bit lane each: lane
        # 487 + a - b stays in 232..742 (no borrow between lanes) and reaches
        # 512 exactly when a - b > 24; likewise the other way round.
        n = len(self.rgb)
        a, b = _lanes(self.rgb), _lanes(other.rgb)
        bias = int.from_bytes(b'\xe7\x01' * n, 'little')
        bit = int.from_bytes(b'\x00\x02' * n, 'little')
        over = (((a + bias) - b) | ((b + bias) - a)) & bit
        flags = over.to_bytes(2 * n, 'little')[1::2]  # 2 or 0 a channel
        per_pixel = (int.from_bytes(flags[0::3], 'little') | int.from_bytes(flags[1::3], 'little')
                     | int.from_bytes(flags[2::3], 'little'))
        same = per_pixel.to_bytes(pixels, 'little').count(0)
        return (pixels - same) / pixels


def _lanes(data):
    spread = bytearray(2 * len(data))
    spread[0::2] = data
    return int.from_bytes(spread, 'little')
