#!/usr/bin/env python3
"""A clip's live window end to end: the command-line host starts a clip with
ПоказатьОкно = Истина on a virtual display of the test's own (Xvfb), and the
test looks at the window from outside as a user would: its title, its
picture (rtsp-sim's colour bars, moving), the recording's clock, its close at
"СтопВидео", a clip that ends by itself, a window closed by hand while the
clip records on. Screenshots go to SCREENSHOTS.

    live_window_test.py [--wine WINE_RUN] HOST LIBRARY SCREENSHOTS GROUP

GROUP: window (the above), headless (no display: the clip records and the
log says why there is no window). With --wine, HOST and LIBRARY are the
Windows programs, run through WINE_RUN in a Wine prefix of the test's own
whose server shows its windows on the test's display. Exits 77 when
rtsp-sim, ffprobe or Xvfb cannot run here.
"""
import glob
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)
sys.path.insert(0, HERE)
import x11_windows  # noqa: E402
from camera_sim_process import CameraSim  # noqa: E402
from clip_probe import probe  # noqa: E402
from rtsp_sim_process import RtspSim  # noqa: E402
from wine_prefix import own_prefix, stop_prefix  # noqa: E402
from script_checks import check, failures  # noqa: E402

CAMERA_SIM = os.path.join(SOURCE, 'tools', 'camera-sim', 'camera_sim.py')
RTSP_SIM = os.path.join(SOURCE, 'tools', 'rtsp-sim', 'rtsp_sim.py')
TITLE = '127.0.0.1'
# The colour bars in their order, from left to right (rtsp-sim scrolls them,
# so they wrap round).
BARS = ['white', 'yellow', 'cyan', 'green', 'magenta', 'red', 'blue']

args = sys.argv[1:]
wine = None
if args[:1] == ['--wine']:
    wine, args = args[1], args[2:]
host, library, screenshots, group = args


def shown(path):
    """A file name as the host is given it (drive Z: under Wine)."""
    return 'Z:' + path.replace('/', '\\') if wine else path


def colour(rgb):
    r, g, b = rgb
    hi, lo = 170, 90
    table = {
        (True, True, True): 'white', (True, True, False): 'yellow',
        (False, True, True): 'cyan', (False, True, False): 'green',
        (True, False, True): 'magenta', (True, False, False): 'red',
        (False, False, True): 'blue',
    }
    if any(lo <= c <= hi for c in rgb) or max(rgb) < hi:
        return None
    return table[(r > hi, g > hi, b > hi)]


def bars_in(image, row):
    """The colours of a row of the image as runs of at least 8 points."""
    runs = []
    for x in range(image.width):
        name = colour(image.pixel(x, row))
        if runs and runs[-1][0] == name:
            runs[-1][1] += 1
        else:
            runs.append([name, 1])
    return [name for name, length in runs if name and length >= 8]


def shows_bars(image):
    """Whether a row across the upper part of the picture holds six or more
    of the bars, each followed by the next (cyclically)."""
    for fraction in (0.2, 0.3, 0.4):
        seen = bars_in(image, int(image.height * fraction))
        steps = all(BARS.index(b) == (BARS.index(a) + 1) % len(BARS) for a, b in zip(seen, seen[1:]))
        if len(set(seen)) >= 6 and steps:
            return True
    return False


def status_line(image):
    return image.crop(0, image.height - 26, image.width, 26)


def red_points(image):
    return sum(1 for y in range(image.height) for x in range(image.width)
               if (lambda p: p[0] > 150 and p[1] < 90 and p[2] < 90)(image.pixel(x, y)))


class Camera:
    def __init__(self, work, rtsp, display):
        self.work = work
        self.rtsp = rtsp
        self.sim = CameraSim(CAMERA_SIM, '--stream-uri', rtsp.url('/h264', ''))
        self.env = dict(os.environ, ZORVANE_DATA_DIR=shown(work + '/data'),
                        ZORVANE_USER_DATA_DIR=shown(work + '/user'))
        self.env.pop('WAYLAND_DISPLAY', None)
        if display:
            self.env['DISPLAY'] = display
        else:
            self.env.pop('DISPLAY', None)

    def stream(self, mount):
        self.sim.configure('{"stream_uri": "%s"}' % self.rtsp.url(mount, ''))

    def start(self, clip, *after):
        """The host: the camera's settings, a clip with its window, then
        after (commands); runs on while the test looks."""
        calls = ['call', 'УстановитьПараметр', 's:Host', 's:127.0.0.1', '--',
                 'call', 'УстановитьПараметр', 's:Port', 'i:' + self.sim.port, '--',
                 'call', 'УстановитьПараметр', 's:Login', 's:admin', '--',
                 'call', 'УстановитьПараметр', 's:Password', 's:secret', '--',
                 'set', 'LogEnabled', 'b:true', '--',
                 'call', 'Подключить', 'out', '--',
                 'call', 'СтартВидеоЗаписи', 'b:true', 's:' + shown(clip), '--', *after]
        prefix = [wine, host] if wine else [host]
        return subprocess.Popen(prefix + ['--lib', shown(library)] + calls,
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=self.env)

    def close(self):
        self.sim.stop()


def finished(process, timeout=90):
    try:
        out = process.communicate(timeout=timeout)[0]
    except subprocess.TimeoutExpired:
        process.kill()
        out = process.communicate()[0]
    return process.returncode, out.decode('utf-8', 'replace')


def logged(work):
    return ''.join(open(p, encoding='utf-8', errors='replace').read()
                   for folder in ('data', 'user')
                   for p in glob.glob(os.path.join(work, folder, '**', '*.log'), recursive=True))


def plays(clip, least_seconds):
    info = probe(clip) if os.path.exists(clip) else {}
    ok = bool(info) and info.get('readable') and info.get('first_video_keyframe') and (
        info.get('duration') or 0) >= least_seconds
    return ok, info


def shot(image, name):
    image.save_png(os.path.join(screenshots, name + ('-wine' if wine else '') + '.png'))


def window_group(camera, work, display):
    x = x11_windows.Display(display)
    try:
        # The window: its title, the stream's picture, live; the clock goes
        # on; it closes at the stop, before the host ends.
        clip = os.path.join(work, 'весы.mp4')
        host_run = camera.start(clip, 'wait', '7', '--', 'call', 'СтопВидео', '--', 'wait', '3')
        window = x.find(TITLE, 45)
        check(window != 0, 'the window appears titled with the camera', repr(x.titles()))
        if window:
            time.sleep(1.5)
            first = x.capture(window)
            time.sleep(1.5)
            second = x.capture(window)
            shot(second, 'live-window')
            check(shows_bars(first) and shows_bars(second),
                  'the window shows the stream\'s colour bars', '%dx%d' % (first.width, first.height))
            check(first.crop(0, 0, first.width, first.height - 30).differs(
                second.crop(0, 0, second.width, second.height - 30)) > 0.05,
                  'the picture is live (it moves between two looks)')
            check(red_points(status_line(second)) > 20, 'the status line has the red mark')
            check(status_line(first).differs(status_line(second)) > 0,
                  'the recording\'s clock advances')
            gone = x.gone(window, 20)
            check(gone and host_run.poll() is None, 'the window closes at СтопВидео',
                  'gone %s, host ended %s' % (gone, host_run.poll()))
        code, out = finished(host_run)
        ok, info = plays(clip, 4.0)
        check(code == 0 and 'call СтопВидео()\nanswer: true\nresult: b:true' in out and ok,
              'the clip recorded beside its window plays', out[-1500:] + repr(info))

        # Closed by hand: the window goes, the clip records on.
        clip = os.path.join(work, 'closed.mkv')
        host_run = camera.start(clip, 'wait', '7', '--', 'call', 'СтопВидео')
        window = x.find(TITLE, 45)
        closed_at = time.monotonic()
        if window:
            time.sleep(1)
            x.close(window)
            check(x.gone(window, 10), 'the window closes by hand')
        code, out = finished(host_run)
        ok, info = plays(clip, 5.0)
        check(window and code == 0 and 'result: b:true' in out.split('call СтопВидео()')[-1] and ok,
              'a window closed by hand leaves the clip recording to its stop',
              '%.1f s after the window; ' % (time.monotonic() - closed_at) + out[-1500:] + repr(info))
        check('live window was closed' in logged(work), 'the log says the window was closed')

        # A clip that ends by itself (the camera drops the connection 3 s
        # in): the window stays and shows why, until the stop.
        camera.stream('/drop')
        clip = os.path.join(work, 'drop.mp4')
        host_run = camera.start(clip, 'wait', '9', '--', 'call', 'СтопВидео', '--',
                                'call', 'ПолучитьОшибку', 's:')
        window = x.find(TITLE, 45)
        ended = None
        until = time.monotonic() + 8
        while window and time.monotonic() < until:
            image = x.capture(window)
            if red_points(status_line(image)) == 0:
                ended = image
                break
            time.sleep(0.25)
        if ended:
            shot(ended, 'live-window-ended')
        check(ended is not None and x.find(TITLE, 1) == window,
              'a clip that ends by itself leaves its window open without the red mark')
        code, out = finished(host_run)
        check('закрыла соединение' in out and (not window or x.gone(window, 5)),
              'the stop of a clip that ended by itself gives the reason and closes the window',
              out[-1500:])
        camera.stream('/h264')
    finally:
        x.close_display()


def headless_group(camera, work):
    clip = os.path.join(work, 'без окна.mp4')
    code, out = finished(camera.start(clip, 'wait', '3', '--', 'call', 'СтопВидео'))
    ok, info = plays(clip, 1.5)
    log = logged(work)
    check(code == 0 and out.count('result: b:true') >= 7 and ok,
          'without a display the clip records', out[-1500:] + repr(info))
    check('Запись идёт без окна' in log and 'нет графического дисплея' in log,
          'the log says why there is no window', log[-2000:])


def main():
    missing = RtspSim.missing(RTSP_SIM)
    if not missing and not shutil.which('ffprobe'):
        missing = 'ffprobe (Debian\'s ffmpeg) is not installed'
    xvfb = display = prefix = None
    if not missing and group == 'window':
        try:
            xvfb, display = x11_windows.start_xvfb()
        except x11_windows.Missing as error:
            missing = str(error)
    if missing:
        print('SKIP: ' + missing)
        return 77
    os.makedirs(screenshots, exist_ok=True)
    work = tempfile.mkdtemp(prefix='zorvane-live-')
    saved_prefix = os.environ.get('WINEPREFIX')
    try:
        if wine:
            # A server of our own: Wine shows windows on its server's display.
            prefix = own_prefix(wine, work)
            os.environ['WINEPREFIX'] = prefix
        with RtspSim(RTSP_SIM) as rtsp:
            camera = Camera(work, rtsp, display)
            try:
                if group == 'window':
                    window_group(camera, work, display)
                elif group == 'headless':
                    headless_group(camera, work)
                else:
                    print('unknown group ' + group)
                    return 2
            finally:
                camera.close()
    finally:
        if prefix:
            stop_prefix(prefix)
            if saved_prefix is None:
                os.environ.pop('WINEPREFIX', None)
            else:
                os.environ['WINEPREFIX'] = saved_prefix
        if xvfb:
            x11_windows.stop_xvfb(xvfb)
        shutil.rmtree(work, ignore_errors=True)
    print('%d failed' % len(failures) if failures else 'all passed')
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
