#!/usr/bin/env python3
"""Photos from the camera's stream end to end: the command-line host loads
the add-in and asks camera-sim for a photo; where camera-sim has no snapshot
(GetSnapshotUri fails) or one that answers 404, the photo is rtsp-sim's
first keyframe made a JPEG. Each photo is compared with ffmpeg's decoding
of the same stream's first picture (PSNR).

    stream_photo_test.py [--wine WINE_RUN] HOST LIBRARY GROUP

GROUP: sources (H.264, H.265, MJPEG; a snapshot of 404; the setting;
the device test), failures (a stream that refuses the password, one that
never sends a picture, a camera without a stream address). With --wine, HOST
and LIBRARY are the Windows programs, run through WINE_RUN. Exits 77 when
rtsp-sim or ffmpeg cannot run here.
"""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)
sys.path.insert(0, HERE)
from camera_sim_process import CameraSim  # noqa: E402
from rtsp_sim_process import RtspSim  # noqa: E402
from script_checks import check, failures  # noqa: E402

CAMERA_SIM = os.path.join(SOURCE, 'tools', 'camera-sim', 'camera_sim.py')
RTSP_SIM = os.path.join(SOURCE, 'tools', 'rtsp-sim', 'rtsp_sim.py')
HOSTILE = os.path.join(SOURCE, 'tools', 'rtsp-hostile', 'rtsp_hostile.py')

args = sys.argv[1:]
wine = None
if args[:1] == ['--wine']:
    wine, args = args[1], args[2:]
host, library, group = args
NO_SNAPSHOT = '{"broken_actions": ["GetSnapshotUri"]}'


def shown(path):
    return 'Z:' + path.replace('/', '\\') if wine else path


def picture_size(path):
    r = subprocess.run(['ffprobe', '-v', 'error', '-select_streams', 'v:0', '-show_entries',
                        'stream=width,height,codec_name', '-of', 'json', path],
                       capture_output=True, text=True, timeout=60)
    streams = json.loads(r.stdout or '{}').get('streams', [])
    return (streams[0]['codec_name'], streams[0]['width'], streams[0]['height']) if streams else None


def psnr(photo, reference):
    """ffmpeg's PSNR of photo against reference (dB), or 0."""
    r = subprocess.run(['ffmpeg', '-v', 'info', '-i', photo, '-i', reference, '-lavfi',
                        '[0:v]format=rgb24[a];[1:v]format=rgb24[b];[a][b]psnr', '-f', 'null',
                        '-'], capture_output=True, text=True, timeout=60)
    found = re.search(r'average:([0-9.]+|inf)', r.stderr)
    if not found:
        return 0.0
    return 99.0 if found.group(1) == 'inf' else float(found.group(1))


class Camera:
    def __init__(self, work, rtsp):
        self.work = work
        self.rtsp = rtsp
        self.sim = CameraSim(CAMERA_SIM, '--stream-uri', rtsp.url('/h264', ''))
        self.env = dict(os.environ, ZORVANE_DATA_DIR=shown(work + '/data'),
                        ZORVANE_USER_DATA_DIR=shown(work + '/user'))

    def configure(self, settings):
        urllib.request.urlopen(urllib.request.Request(
            'http://127.0.0.1:%s/sim/reset' % self.sim.port, data=b'', method='POST'),
            timeout=10).read()
        self.sim.configure(settings)

    def requests(self):
        with urllib.request.urlopen('http://127.0.0.1:%s/sim/requests' % self.sim.port,
                                    timeout=10) as answer:
            return json.loads(answer.read())

    def host(self, *args, timeout=120):
        prefix = [wine, host] if wine else [host]
        r = subprocess.run(prefix + ['--lib', shown(library)] + list(args), capture_output=True,
                           timeout=timeout, env=self.env)
        return r.returncode, r.stdout.decode('utf-8', 'replace') + r.stderr.decode('utf-8', 'replace')

    def settings(self, password='secret'):
        return ['call', 'УстановитьПараметр', 's:Host', 's:127.0.0.1', '--',
                'call', 'УстановитьПараметр', 's:Port', 'i:' + self.sim.port, '--',
                'call', 'УстановитьПараметр', 's:Login', 's:admin', '--',
                'call', 'УстановитьПараметр', 's:Password', 's:' + password, '--',
                'set', 'LogEnabled', 'b:true', '--',
                'call', 'Подключить', 'out', '--']

    def photo(self, path, *extra):
        return self.host('photo', '--host', '127.0.0.1', '--port', self.sim.port, '--login',
                         'admin', '--password', 'secret', *extra, '-o', shown(path))

    def log(self):
        text = ''
        for root, _, files in os.walk(self.work):
            for name in files:
                if name.endswith('.log'):
                    with open(os.path.join(root, name), encoding='utf-8', errors='replace') as f:
                        text += f.read()
        return text

    def close(self):
        self.sim.stop()


def reference(rtsp, mount, work):
    """ffmpeg's decoding of the stream's first picture, as PNG."""
    path = os.path.join(work, 'reference%s.png' % mount.replace('/', '-'))
    subprocess.run(['ffmpeg', '-v', 'error', '-y', '-rtsp_transport', 'tcp', '-i',
                    rtsp.url(mount), '-frames:v', '1', path], capture_output=True, timeout=60)
    return path if os.path.exists(path) else ''


def sources(camera, work):
    # No snapshot at all: the photo is the stream's first picture, at its
    # size, for each format a camera streams.
    camera.configure(NO_SNAPSHOT)
    for mount in ('/h264', '/h265', '/mjpeg'):
        camera.sim.configure('{"stream_uri": "%s"}' % camera.rtsp.url(mount, ''))
        photo = os.path.join(work, 'photo%s.jpg' % mount.replace('/', '-'))
        code, out = camera.photo(photo)
        ref = reference(camera.rtsp, mount, work)
        size = picture_size(photo) if os.path.exists(photo) else None
        quality = psnr(photo, ref) if size and ref else 0.0
        check(code == 0 and size == ('mjpeg', 320, 240) and quality >= 35,
              'a camera without a snapshot gives a photo of its %s stream: 320x240, '
              'PSNR %.1f dB' % (mount[1:], quality), out + repr(size))

    # A snapshot address that answers 404: the stream, and the next photo
    # of the same object goes there at once.
    camera.configure('{"snapshot_uri": "http://127.0.0.1:%s/missing.jpg"}' % camera.sim.port)
    first, second = os.path.join(work, 'first.jpg'), os.path.join(work, 'second.jpg')
    code, out = camera.host(*camera.settings(), 'call', 'СделатьФотоснимок', 's:' + shown(first),
                            '--', 'call', 'СделатьФотоснимок', 's:' + shown(second))
    asked = [r for r in camera.requests() if r.get('path', '').startswith('/missing.jpg')]
    check(code == 0 and picture_size(first) == ('mjpeg', 320, 240)
          and picture_size(second) == ('mjpeg', 320, 240) and len(asked) == 1,
          'a snapshot of 404 gives photos from the stream, the second without asking it',
          out + ' snapshot asked %d times' % len(asked))
    log = camera.log()
    check('фото берётся из видеопотока' in log and '404' in log and 'Фото из видеопотока' in log,
          'the log says why the photo came from the stream')

    # PhotoSource snapshot keeps the snapshot's failure; stream skips a
    # working snapshot; an unknown value is refused.
    code, out = camera.photo(os.path.join(work, 'snapshot-only.jpg'), '--source', 'snapshot')
    check(code == 1 and '404' in out and not os.path.exists(os.path.join(work, 'snapshot-only.jpg')),
          'PhotoSource snapshot fails with the snapshot\'s reason', out)
    camera.configure('{}')
    code, out = camera.host(*camera.settings(), 'set', 'PhotoSource', 's:stream', '--',
                            'call', 'СделатьФотоснимок', 's:' + shown(os.path.join(work, 's.jpg')))
    asked = [r for r in camera.requests() if 'snapshot' in r.get('path', '')]
    check(code == 0 and not asked and picture_size(os.path.join(work, 's.jpg')),
          'PhotoSource stream takes the stream though a snapshot works', out)
    code, out = camera.photo(os.path.join(work, 'bad.jpg'), '--source', 'film')
    check(code != 0 and 'PhotoSource' in out, 'an unknown PhotoSource is refused, named', out)

    # The device test says where photos come from: a camera without a
    # snapshot, and one whose snapshot address is set but PhotoSource says
    # stream.
    camera.configure(NO_SNAPSHOT)
    code, out = camera.host(*camera.settings(), 'call', 'ТестУстройства', 'out', 'out')
    check(code == 0 and 'снимок из видеопотока' in out and '320x240' in out,
          'the device test of a camera without a snapshot names the stream', out)
    camera.configure('{}')
    code, out = camera.host(
        *camera.settings(), 'set', 'PhotoSource', 's:stream', '--', 'call', 'УстановитьПараметр',
        's:SnapshotURI', 's:http://127.0.0.1:%s/snapshot.jpg' % camera.sim.port, '--',
        'call', 'Подключить', 'out', '--', 'call', 'ТестУстройства', 'out', 'out')
    asked = [r for r in camera.requests() if 'snapshot' in r.get('path', '')]
    check(code == 0 and 'снимок из видеопотока' in out and not asked,
          'with PhotoSource stream the device test takes the stream, not the snapshot set', out)


def failures_group(camera, work):
    camera.configure(NO_SNAPSHOT)
    # The stream refuses the password (the camera's ONVIF takes it).
    other = RtspSim(RTSP_SIM, auth=('--digest', 'admin:other'))
    try:
        camera.sim.configure('{"stream_uri": "%s"}' % other.url('/h264', ''))
        code, out = camera.photo(os.path.join(work, 'refused.jpg'))
        check(code == 1 and 'RTSP 401' in out and 'из видеопотока тоже' in out
              and not os.path.exists(os.path.join(work, 'refused.jpg')),
              'a stream that refuses the password fails, with both reasons', out)
    finally:
        other.stop()
    # A stream that floods and never sends a picture: the photo's deadline holds.
    if not RtspSim.missing(HOSTILE):
        hostile = RtspSim(HOSTILE, auth=())
        try:
            camera.sim.configure('{"stream_uri": "%s"}' % hostile.url('/sei-flood-first', ''))
            started = time.monotonic()
            code, out = camera.photo(os.path.join(work, 'never.jpg'))
            took = time.monotonic() - started
            check(code == 1 and 'не присылает видео' in out and took < 35,
                  'a stream with no picture fails within the photo\'s deadline (%.1f s)' % took,
                  out)
        finally:
            hostile.stop()
    else:
        print('note: rtsp-hostile cannot run here; the stream without a picture is not tried')
    # No stream address either.
    camera.configure('{"broken_actions": ["GetSnapshotUri", "GetStreamUri"]}')
    code, out = camera.photo(os.path.join(work, 'nothing.jpg'))
    check(code == 1 and 'из видеопотока тоже' in out, 'no snapshot and no stream: both said', out)


def main():
    missing = RtspSim.missing(RTSP_SIM)
    if not missing and not shutil.which('ffmpeg'):
        missing = 'ffmpeg (Debian\'s) is not installed'
    if missing:
        print('SKIP: ' + missing)
        return 77
    work = tempfile.mkdtemp(prefix='zorvane-stream-photo-')
    try:
        with RtspSim(RTSP_SIM) as rtsp:
            camera = Camera(work, rtsp)
            try:
                if group == 'sources':
                    sources(camera, work)
                elif group == 'failures':
                    failures_group(camera, work)
                else:
                    print('unknown group ' + group)
                    return 2
            finally:
                camera.close()
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print('%d failed' % len(failures) if failures else 'all passed')
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
