#!/usr/bin/env python3
"""Video clips end to end: the command-line host loads the add-in, asks
camera-sim (ONVIF) for the stream's address, and records rtsp-sim's live
stream (RTSP Digest over TCP) into files that ffprobe then reads.

    video_clip_test.py [--wine WINE_RUN] HOST LIBRARY GROUP

GROUP: formats (containers and codecs), transports (a clip's first picture
over TCP and UDP, and the transport setting), mpegts (MPEG-TS over RTP with
its AAC), failures (what refuses a clip or
ends it early, and what is said), freeze, mute, drop (a camera that
freezes, one that sends sound alone, one that drops the connection while
recording: each ends the clip), held (seconds held before a clip's start),
working (a clip beside photos, a
Media2-only camera, a host killed or closed while recording), wine (the
Windows add-in's clips); sets, floods, timestamps, stalls (against
rtsp-hostile: parameter sets the SDP gets wrong, streams that flood, time
stamps that go wrong, servers that stall). With --wine, HOST and LIBRARY are the Windows
programs, run through WINE_RUN. Exits 77 when rtsp-sim or ffprobe
cannot run here.
"""
import glob
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)
sys.path.insert(0, HERE)
from camera_sim_process import CameraSim  # noqa: E402
from clip_probe import probe  # noqa: E402
from rtsp_sim_process import RtspSim  # noqa: E402
from script_checks import check, failures  # noqa: E402

CAMERA_SIM = os.path.join(SOURCE, 'tools', 'camera-sim', 'camera_sim.py')
RTSP_SIM = os.path.join(SOURCE, 'tools', 'rtsp-sim', 'rtsp_sim.py')
HOSTILE = os.path.join(SOURCE, 'tools', 'rtsp-hostile', 'rtsp_hostile.py')
HOSTILE_GROUPS = ('sets', 'floods', 'timestamps', 'stalls')

args = sys.argv[1:]
wine = None
if args[:1] == ['--wine']:
    wine, args = args[1], args[2:]
host, library, group = args


def shown(path):
    """A file name as the host is given it (drive Z: under Wine)."""
    return 'Z:' + path.replace('/', '\\') if wine else path


class Camera:
    """camera-sim and rtsp-sim side by side, and the host driving the add-in."""

    def __init__(self, work, rtsp, *sim_args):
        self.work = work
        self.rtsp = rtsp
        self.sim = CameraSim(CAMERA_SIM, '--stream-uri', rtsp.url('/h264', ''), *sim_args)
        self.env = dict(os.environ, ZORVANE_DATA_DIR=shown(work + '/data'),
                        ZORVANE_USER_DATA_DIR=shown(work + '/user'))

    def stream(self, mount):
        self.sim.configure('{"stream_uri": "%s"}' % self.rtsp.url(mount, ''))

    def command(self, args):
        prefix = [wine, host] if wine else [host]
        return prefix + ['--lib', shown(library)] + args

    def host(self, *args, timeout=120):
        r = subprocess.run(self.command(list(args)), capture_output=True, timeout=timeout,
                           env=self.env)
        return r.returncode, r.stdout.decode('utf-8', 'replace') + r.stderr.decode('utf-8', 'replace')

    def record(self, seconds, path, *extra):
        return self.host('record', '--host', '127.0.0.1', '--port', self.sim.port, '--login',
                         'admin', '--password', 'secret', '--seconds', str(seconds), '-o',
                         shown(path), *extra)

    def settings(self, password='secret'):
        return ['call', 'УстановитьПараметр', 's:Host', 's:127.0.0.1', '--',
                'call', 'УстановитьПараметр', 's:Port', 'i:' + self.sim.port, '--',
                'call', 'УстановитьПараметр', 's:Login', 's:admin', '--',
                'call', 'УстановитьПараметр', 's:Password', 's:' + password, '--',
                'call', 'Подключить', 'out', '--']

    def close(self):
        self.sim.stop()


def plays(info, low, high, frames):
    return (info['readable'] and info['first_video_keyframe'] and low <= info['duration'] <= high
            and info['video_frames'] >= frames)


def codecs(info):
    return sorted(s['codec'] for s in info['streams'])


def formats(camera, work):
    # The done-when pair: six seconds of H.264 behind RTSP Digest, in both containers.
    for ext in ('mp4', 'mkv'):
        clip = os.path.join(work, 'весы.' + ext)
        code, out = camera.record(6, clip)
        info = probe(clip) if os.path.exists(clip) else {}
        check(code == 0 and info and plays(info, 5.0, 7.5, 120) and codecs(info) == ['h264'],
              '6 s of H.264 into .%s play: 5-7.5 s, 120 frames or more, a keyframe first' % ext,
              out + repr(info))
        if ext == 'mp4':
            check(info.get('fragmented'), 'the .mp4 is fragmented', repr(info))
    # Other formats, and the audio each container keeps or drops.
    table = [
        ('/h265', 'mkv', ['hevc']),
        ('/mjpeg', 'mkv', ['mjpeg']),
        ('/mjpeg', 'mp4', ['mjpeg']),
        ('/h264-pcmu', 'mkv', ['h264', 'pcm_mulaw']),
        ('/h264-pcmu', 'mp4', ['h264']),
        ('/h264-aac', 'mp4', ['aac', 'h264']),
        ('/h264', 'avi', ['h264']),  # not a container of ours: Matroska, said in the log
    ]
    for mount, ext, expected in table:
        camera.stream(mount)
        clip = os.path.join(work, 'clip-%s.%s' % (mount.strip('/'), ext))
        code, out = camera.host(*camera.settings(), 'set', 'LogEnabled', 'b:true', '--',
                                'call', 'СтартВидеоЗаписи', 'b:false', 's:' + shown(clip), '--',
                                'wait', '2', '--', 'call', 'СтопВидео')
        info = probe(clip) if os.path.exists(clip) else {}
        check(code == 0 and info and plays(info, 1.5, 3.5, 40) and codecs(info) == expected,
              '%s into .%s holds %s' % (mount, ext, expected), out + repr(info))
    log = ''.join(open(p, encoding='utf-8', errors='replace').read()
                  for p in glob.glob(work + '/**/*.log', recursive=True))
    check('G.711' in log or 'pcm_mulaw' in log, 'the audio an .mp4 cannot hold is named in the log')
    check('Matroska' in log, 'a clip of another extension is said to be Matroska in the log')


def failures_group(camera, work):
    # A wrong password fails at the start with the reason and leaves no file:
    # refused by the camera's ONVIF service, or (another password there) by its stream.
    clip = os.path.join(work, 'wrong.mp4')
    code, out = camera.host(*camera.settings('wrong'), 'call', 'СтартВидеоЗаписи', 'b:false',
                            's:' + shown(clip), '--', 'call', 'ПолучитьОшибку', 'out')
    check('result: b:false' in out and 'адрес видеопотока' in out and not glob.glob(clip + '*'),
          'a password the camera refuses fails at the start, says why and leaves no file', out)
    other = RtspSim(RTSP_SIM, auth=('--digest', 'admin:other'))
    try:
        camera.sim.configure('{"stream_uri": "%s"}' % other.url('/h264', ''))
        code, out = camera.record(1, clip)
        check(code != 0 and 'RTSP 401' in out and not glob.glob(clip + '*'),
              'a password the stream refuses fails at the start, says why and leaves no file', out)
    finally:
        other.stop()
    # An address the RTSP server does not serve.
    camera.stream('/nothing')
    code, out = camera.record(1, os.path.join(work, 'nothing.mkv'))
    check(code != 0 and 'RTSP 404' in out, 'a stream the camera does not have is named', out)

    # The longest clip: finished at the limit, and said at the stop.
    camera.stream('/h264')
    clip = os.path.join(work, 'limit.mkv')
    code, out = camera.host(*camera.settings(), 'set', 'VideoMaxSeconds', 'i:2', '--',
                            'call', 'СтартВидеоЗаписи', 'b:false', 's:' + shown(clip), '--',
                            'wait', '4', '--', 'call', 'СтопВидео', '--',
                            'call', 'ПолучитьОшибку', 'out')
    info = probe(clip) if os.path.exists(clip) else {}
    check('наибольшей длины' in out and info and plays(info, 1.5, 2.5, 45),
          'the longest clip ends at its limit, said at the stop', out + repr(info))

    # A stream the camera names on another host gets no password.
    other = RtspSim(RTSP_SIM, host='127.0.0.2')
    try:
        camera.sim.configure('{"stream_uri": "%s"}' % other.url('/h264', ''))
        code, out = camera.record(1, os.path.join(work, 'other.mkv'))
        check(code != 0 and 'RTSP 401' in out,
              'a stream on another host is asked without the camera\'s password', out)
    finally:
        other.stop()


def endings_group(camera, work, only):
    # A camera that freezes, one whose picture stops while its sound goes on
    # (sound alone does not keep a clip going), one that drops the
    # connection: each ends the clip with the reason, within 20 s of the
    # last picture, and the file stays and plays. The stream ends 3 s after
    # it starts and the clip begins at a keyframe (one a second) that may
    # come late on a loaded machine: a second or more of picture is asked.
    table = [
        ('/freeze', 'mkv', 'не присылает видео 10 с', 4.0, 'a frozen camera'),
        ('/mute', 'mp4', 'не присылает видео 10 с', 4.0, 'a camera that sends only sound'),
        ('/drop', 'mp4', 'закрыла соединение', 4.5, 'a dropped connection'),
    ]
    # The clip begins at the stream's first keyframe: nearly all of the 3 s is kept.
    for mount, ext, reason, longest, what in table:
        if mount != '/' + only:
            continue
        camera.stream(mount)
        clip = os.path.join(work, mount.strip('/') + '.' + ext)
        started = time.monotonic()
        code, out = camera.record(30, clip)
        info = probe(clip) if os.path.exists(clip) else {}
        took = time.monotonic() - started
        check(code == 1 and reason in out and info and plays(info, 2.0, longest, 50),
              what + ' ends the clip with the reason; the file plays', out + repr(info))
        # record --seconds 30 returns when the clip ends (10 s of silence
        # after 3 s of stream), not when its 30 s are out.
        check(took < 25, what + ' returns from record --seconds 30 when the clip ends',
              '%.1f s' % took)


def first_picture(source, transport='tcp'):
    """The MD5 of the first picture decoded from a file or an RTSP address
    (ffmpeg's framemd5), or ''."""
    args = ['-rtsp_transport', transport] if source.startswith('rtsp:') else []
    try:
        r = subprocess.run(['ffmpeg', '-v', 'error', *args, '-i', source, '-map', '0:v:0',
                            '-frames:v', '1', '-f', 'framemd5', '-'],
                           capture_output=True, text=True, timeout=60)
    except subprocess.TimeoutExpired:
        return ''
    lines = [line for line in r.stdout.splitlines() if line and not line.startswith('#')]
    return lines[0].split(',')[-1].strip() if lines else ''


def logged(work):
    return ''.join(open(p, encoding='utf-8', errors='replace').read()
                   for p in glob.glob(work + '/**/*.log', recursive=True))


def clip_by_calls(camera, work, mount, name, seconds, *settings):
    """Records mount for seconds through the configuration's calls, the log
    on: (exit code, output, probe or {})."""
    camera.stream(mount)
    clip = os.path.join(work, name)
    code, out = camera.host(*camera.settings(), 'set', 'LogEnabled', 'b:true', '--', *settings,
                            'call', 'СтартВидеоЗаписи', 'b:false', 's:' + shown(clip), '--',
                            'call', 'ПолучитьОшибку', 'out', '--',
                            'wait', str(seconds), '--', 'call', 'СтопВидео', '--',
                            'call', 'ПолучитьОшибку', 'out')
    return code, out, (probe(clip) if os.path.exists(clip) else {}), clip


def transports(camera, work):
    # A clip begins at the source's first picture, as ffmpeg's does: over
    # TCP, and over UDP from servers that refuse TCP, H.264 and H.265.
    table = [
        ('/h264', 'tcp', 'mp4', 'TCP'),
        ('/h265', 'tcp', 'mkv', 'TCP'),
        ('/udp/h264', 'udp', 'mkv', 'UDP'),
        ('/udp/h265', 'udp', 'mp4', 'UDP'),
    ]
    for mount, transport, ext, used in table:
        source = first_picture(camera.rtsp.url(mount), transport)
        code, out, info, clip = clip_by_calls(camera, work, mount, 'first-%s.%s' % (
            mount.replace('/', '-'), ext), 3)
        picture = first_picture(clip) if info else ''
        check(code == 0 and info and plays(info, 2.0, 4.5, 50) and source and picture == source,
              '%s into .%s over %s begins at the source\'s first picture' % (mount, ext, used),
              out + repr(info) + ' source %r clip %r' % (source, picture))
        check('%s: RTP по %s' % (mount, used) in logged(work),
              'the log says %s travels over %s' % (mount, used))
    # The setting: TCP only is refused by a UDP-only server, with the reason;
    # UDP is taken from a server that offers both.
    code, out, info, _ = clip_by_calls(camera, work, '/udp/h264', 'tcp-only.mp4', 1,
                                       'set', 'VideoTransport', 's:tcp', '--')
    check('result: b:false' in out and 'по TCP' in out and not info,
          'VideoTransport tcp against a UDP-only server fails at the start, saying so', out)
    code, out, info, _ = clip_by_calls(camera, work, '/h264', 'udp-asked.mkv', 2,
                                       'set', 'VideoTransport', 's:udp', '--')
    check(code == 0 and info and plays(info, 1.5, 3.5, 40), 'VideoTransport udp records', out + repr(info))
    code, out, info, _ = clip_by_calls(camera, work, '/h264', 'bad.mkv', 1,
                                       'set', 'VideoTransport', 's:quic', '--')
    check('result: b:false' in out and 'VideoTransport' in out and not info,
          'an unknown VideoTransport is refused, named', out)


def transport_streams(camera, work):
    # MPEG-TS over RTP: its streams are found by reading, its AAC goes into
    # both containers, over TCP and over UDP.
    for mount, ext in (('/ts/h264', 'mp4'), ('/ts/h264', 'mkv'), ('/udp/ts/h264', 'mp4')):
        code, out, info, clip = clip_by_calls(camera, work, mount, 'ts-%s.%s' % (
            mount.replace('/', '-'), ext), 3)
        check(code == 0 and info and plays(info, 2.0, 4.5, 50) and codecs(info) == ['aac', 'h264'],
              '%s into .%s holds H.264 and AAC' % (mount, ext), out + repr(info))


def parameter_sets(camera, work):
    # The SDP's parameter sets missing a PPS, damaged, huge or absent: the
    # ones that come with the keyframe are taken, and the file opens at the
    # source's first picture.
    sources = {codec: first_picture(camera.rtsp.url('/' + codec)) for codec in ('h264', 'h265')}
    table = [
        ('/h264-no-pps', 'mp4'),
        ('/h264-bad-sprop', 'mp4'),
        ('/h264-huge-sprop', 'mp4'),
        ('/h264-no-sprop', 'mkv'),
        ('/h265-no-sprop', 'mp4'),
    ]
    for mount, ext in table:
        code, out, info, clip = clip_by_calls(camera, work, mount, 'sets%s.%s' % (
            mount.replace('/', '-'), ext), 2)
        source = sources[mount[1:5]]
        picture = first_picture(clip) if info else ''
        check(code == 0 and info and plays(info, 1.5, 3.5, 40) and source and picture == source,
              '%s into .%s plays from the source\'s first picture' % (mount, ext),
              out + repr(info) + ' source %r clip %r' % (source, picture))


def peak_host(camera, args, timeout=120):
    """Runs the host: (exit code, output, its peak resident set in MiB)."""
    with tempfile.TemporaryFile() as output:
        proc = subprocess.Popen(camera.command(args), stdout=output, stderr=subprocess.STDOUT,
                                env=camera.env)
        deadline = time.monotonic() + timeout
        while True:
            pid, status, usage = os.wait4(proc.pid, os.WNOHANG)
            if pid:
                break
            if time.monotonic() > deadline:
                proc.kill()
                pid, status, usage = os.wait4(proc.pid, 0)
                break
            time.sleep(0.1)
        proc.returncode = os.waitstatus_to_exitcode(status)
        output.seek(0)
        return (proc.returncode, output.read().decode('utf-8', 'replace'),
                usage.ru_maxrss / 1024)


def floods(camera, work):
    # A fragment that never ends, and a flood of tiny units: memory stays
    # bounded, and a stop in the middle leaves a file that plays (the second
    # of good picture before the flood), ten times in a row.
    sanitized = os.environ.get('ZORVANE_SANITIZED') == '1'
    if sanitized:
        print('note: peak memory is not checked under the sanitizers (their own heap)')
    table = [
        ('/endless-fragment', 'mp4', 10),
        ('/h265-endless-fragment', 'mkv', 2),
        ('/sei-flood', 'mp4', 2),
    ]
    for mount, ext, times in table:
        camera.stream(mount)
        clips = [os.path.join(work, 'flood%s-%d.%s' % (mount.replace('/', '-'), i, ext))
                 for i in range(times)]
        args = camera.settings()
        for clip in clips:
            args += ['call', 'СтартВидеоЗаписи', 'b:false', 's:' + shown(clip), '--',
                     'wait', '2.5', '--', 'call', 'СтопВидео', '--']
        code, out, peak = peak_host(camera, args[:-1])
        infos = [probe(c) if os.path.exists(c) else {} for c in clips]
        bad = [(c, i) for c, i in zip(clips, infos) if not (i and plays(i, 0.5, 3.0, 20))]
        check(code == 0 and not bad, '%d stops during %s leave %d files that play' % (
            times, mount, times), out + repr(bad))
        if not sanitized:
            check(peak < 100, '%s: peak memory under 100 MB' % mount, '%.0f MiB' % peak)
        print('     %s: peak resident set %.0f MiB' % (mount, peak))


def timestamps(camera, work):
    # Video time that steps back, stands still or is random: the pictures
    # are kept, in order, on a sane time line; sound whose time jumps does
    # not stretch the file.
    table = [
        ('/time-back', 'mp4'),
        ('/time-still', 'mp4'),
        ('/time-random', 'mkv'),
    ]
    for mount, ext in table:
        code, out, info, _ = clip_by_calls(camera, work, mount, 'time%s.%s' % (
            mount.replace('/', '-'), ext), 4)
        check(code == 0 and info and plays(info, 3.0, 6.0, 75) and not info['video_pts_repeated'],
              '%s into .%s keeps its pictures on a sane time line' % (mount, ext),
              out + repr(info))
    code, out, info, _ = clip_by_calls(camera, work, '/audio-jump', 'audio-jump.mkv', 4)
    check(code == 0 and info and plays(info, 3.0, 6.0, 75) and codecs(info) == ['h264', 'pcm_mulaw'],
          'sound whose time jumps leaves a .mkv of its real length', out + repr(info))


def stalls(camera, work):
    # A server that never answers, one that stalls after OPTIONS and one
    # after SETUP: the start fails once a request has waited out the
    # camera's silence limit (10 s), naming it. One that floods without a
    # picture fails at the start limit (20 s). They run side by side.
    table = [
        ('/silent', 'OPTIONS'),
        ('/stall-after-options', 'DESCRIBE'),
        ('/stall-after-setup', 'PLAY'),
        ('/sei-flood-first', ''),  # answers everything, then floods with no picture
    ]
    sims = [CameraSim(CAMERA_SIM, '--stream-uri', camera.rtsp.url(mount, '')) for mount, _ in table]
    try:
        started = time.monotonic()
        procs = []
        for sim, (mount, _) in zip(sims, table):
            clip = os.path.join(work, 'stall%s.mp4' % mount.replace('/', '-'))
            procs.append((clip, subprocess.Popen(camera.command([
                'record', '--host', '127.0.0.1', '--port', sim.port, '--login', 'admin',
                '--password', 'secret', '--seconds', '1', '-o', shown(clip)]),
                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=camera.env)))
        for (mount, request), (clip, proc) in zip(table, procs):
            out = proc.communicate(timeout=120)[0].decode('utf-8', 'replace')
            took = time.monotonic() - started
            if request:
                said = re.search(r'камера не ответила на запрос RTSP (\w+) за (\d+) с', out)
                check(proc.returncode == 1 and said and said.group(1) == request
                      and 5 <= int(said.group(2)) <= 20 and not glob.glob(clip + '*'),
                      '%s fails, naming %s left unanswered' % (mount, request), out)
            else:
                check(proc.returncode == 1 and 'не присылает видео 20 с' in out
                      and not glob.glob(clip + '*'),
                      '%s fails at the start limit, saying no picture came' % mount, out)
            check(took < 35, '%s gives up within the start limit' % mount, '%.1f s' % took)
    finally:
        for sim in sims:
            sim.stop()


def working(camera, work):
    # A photo, and the device test, while a clip records; the clip is whole.
    clip = os.path.join(work, 'ворота.mkv')
    photo = os.path.join(work, 'ворота.jpg')
    code, out = camera.host(*camera.settings(),
                            'call', 'СтартВидеоЗаписи', 'b:true', 's:' + shown(clip), '--',
                            'wait', '1', '--', 'call', 'СделатьФотоснимок', 's:' + shown(photo), '--',
                            'call', 'ТестУстройства', 'out', 'out', '--', 'wait', '1', '--',
                            'call', 'СтопВидео')
    info = probe(clip) if os.path.exists(clip) else {}
    check(code == 0 and os.path.getsize(photo) > 0 if os.path.exists(photo) else False,
          'a photo taken while a clip records', out)
    check(info and plays(info, 1.5, 4.0, 40), 'the clip beside the photo plays', repr(info))

    # No name: VideoFileName, else a new one in the user's folder, told back;
    # the next clip without a name gets a new one, not the last one's.
    clip = ['call', 'СтартВидеоЗаписи', 'b:false', 's:', '--', 'get', 'ИмяФайлаВидео', '--',
            'wait', '1', '--', 'call', 'СтопВидео']
    code, out = camera.host(*camera.settings(), *clip, '--', *clip)
    made = glob.glob(work + '/user/**/clip-*.mp4', recursive=True)
    check(code == 0 and len(made) == 2 and all(os.path.basename(m) in out for m in made),
          'clips without a name get new ones in the user\'s folder, told in ИмяФайлаВидео', out)

    # The object let go while recording: the clip is finished first.
    clip = os.path.join(work, 'unload.mp4')
    code, out = camera.host(*camera.settings(), 'call', 'СтартВидеоЗаписи', 'b:false',
                            's:' + shown(clip), '--', 'wait', '2')
    info = probe(clip) if os.path.exists(clip) else {}
    check(code == 0 and info and plays(info, 1.5, 3.5, 40) and not glob.glob(clip + '.*'),
          'unloading the add-in while a clip records finishes the file', out + repr(info))

    # The host killed 5 s into a clip: what was written up to the last
    # second stays readable, in both containers, and also when the camera
    # announces sound it never sends (the picture is not held back for it).
    for mount, ext in (('/h264', 'mp4'), ('/no-sound', 'mkv')):
        camera.stream(mount)
        clip = os.path.join(work, 'killed.' + ext)
        proc = subprocess.Popen(camera.command(['record', '--host', '127.0.0.1', '--port',
                                                camera.sim.port, '--login', 'admin', '--password',
                                                'secret', '--seconds', '30', '-o', shown(clip)]),
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                env=camera.env, start_new_session=True)
        time.sleep(5)
        os.killpg(proc.pid, signal.SIGKILL)
        proc.wait()
        parts = glob.glob(clip + '*.part')
        info = probe(parts[0]) if parts else {}
        check(len(parts) == 1 and info and info['readable'] and info['video_frames'] >= 30,
              'a host killed while recording %s into .%s leaves a readable part' % (mount, ext),
              repr(parts) + repr(info))
    camera.stream('/h264')


def under_wine(camera, work):
    # The Windows DLL records through WinSock and writes through its own files.
    clip = os.path.join(work, 'весы.mp4')
    code, out = camera.record(6, clip)
    info = probe(clip) if os.path.exists(clip) else {}
    check(code == 0 and info and plays(info, 5.0, 7.5, 120) and info.get('fragmented'),
          '6 s of H.264 into a fragmented .mp4 under Wine', out + repr(info))
    camera.stream('/h264-pcmu')
    clip = os.path.join(work, 'ворота.mkv')
    code, out = camera.record(2, clip)
    info = probe(clip) if os.path.exists(clip) else {}
    check(code == 0 and info and codecs(info) == ['h264', 'pcm_mulaw'],
          'H.264 and G.711 into .mkv under Wine', out + repr(info))
    # A UDP-only server (WinSock's datagrams), and MPEG-TS with its AAC.
    for mount, ext, expected in (('/udp/h264', 'mp4', ['h264']), ('/ts/h264', 'mp4', ['aac', 'h264'])):
        camera.stream(mount)
        clip = os.path.join(work, 'wine%s.%s' % (mount.replace('/', '-'), ext))
        code, out = camera.record(3, clip)
        info = probe(clip) if os.path.exists(clip) else {}
        check(code == 0 and info and plays(info, 2.0, 4.5, 50) and codecs(info) == expected,
              '%s into .%s under Wine holds %s' % (mount, ext, expected), out + repr(info))
    # Seconds held before the start, through WinSock and the Windows threads.
    camera.stream('/h264')
    clip = os.path.join(work, 'предзапись.mp4')
    code, out = camera.record(2, clip, '--pre', '2')
    info = probe(clip) if os.path.exists(clip) else {}
    check(code == 0 and info and plays(info, 3.7, 5.6, 100),
          'a clip under Wine begins with the 2 s held before its start', out + repr(info))
    camera.stream('/nothing')
    code, out = camera.record(1, os.path.join(work, 'nothing.mkv'))
    check(code != 0 and 'RTSP 404' in out and not glob.glob(work + '/nothing*'),
          'a failed start under Wine says why and leaves no file', out)


def frame_md5s(path):
    """The MD5 of each decoded picture of a file, in order."""
    r = subprocess.run(['ffmpeg', '-v', 'error', '-i', path, '-map', '0:v:0', '-f', 'framemd5', '-'],
                       capture_output=True, text=True, timeout=120)
    return [line.split(',')[-1].strip() for line in r.stdout.splitlines()
            if line and not line.startswith('#')]


def held_seconds(camera, work):
    # A clip that begins before its start: rtsp-sim's steady stream (every
    # client gets the same pictures from the first) is copied by ffmpeg
    # meanwhile, long enough; the clip's pictures are a run of that copy's,
    # none missing or twice at the junction of held and live, and the clip
    # holds the seconds asked (and up to a keyframe's distance more) before
    # the 3 s recorded after its start.
    camera.stream('/steady/h264')
    for ext, pre in (('mp4', 4), ('mkv', 2)):
        ref = os.path.join(work, 'reference-%s.mkv' % ext)
        reference = subprocess.Popen(
            ['ffmpeg', '-v', 'error', '-rtsp_transport', 'tcp', '-i',
             camera.rtsp.url('/steady/h264'), '-c', 'copy', '-y', ref],
            stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        clip = os.path.join(work, 'held.' + ext)
        code, out = camera.record(3, clip, '--pre', str(pre))
        time.sleep(3)
        try:
            reference.communicate(b'q', timeout=20)
        except subprocess.TimeoutExpired:
            reference.kill()
            reference.communicate()
        info = probe(clip) if os.path.exists(clip) else {}
        held = (info.get('duration') or 0) - 3
        check(code == 0 and info and plays(info, pre + 2.5, pre + 5.0, 30 * (pre + 2)) and
              info.get('video_pts_repeated') == 0 and pre - 0.4 <= held <= pre + 1.6,
              '%d s held: the .%s begins that long (up to a keyframe more) before its start'
              % (pre, ext), out + repr(info))
        ours, theirs = frame_md5s(clip), frame_md5s(ref)
        starts = [i for i, md5 in enumerate(theirs) if ours and md5 == ours[0]]
        check(len(ours) > 30 * pre and any(theirs[i:i + len(ours)] == ours for i in starts),
              'the .%s holds the stream\'s pictures without a gap or a repeat where held and live meet'
              % ext, '%d pictures, %d in the copy, first at %s' % (len(ours), len(theirs), starts))
    # A camera that drops the connection 3 s after each start: held again
    # after the pause, and the log says so.
    camera.stream('/drop')
    code, out = camera.host('set', 'LogEnabled', 'b:true', '--',
                            'call', 'УстановитьПараметр', 's:VideoPreSeconds', 'i:2', '--',
                            *camera.settings(), 'wait', '9', '--', 'call', 'Отключить', 'out')
    log = logged(work)
    check(log.count('Предзапись 2 с: видеопоток') >= 2 and 'новая попытка через 1 с' in log and
          'закрыла соединение' in log, 'a camera that drops is held again after the pause',
          log[-3000:])
    # Отключить and unloading end the holding at once.
    camera.stream('/h264')
    for last in (['call', 'Отключить', 'out'], ['get', 'ПредзаписьНакоплено']):
        started = time.monotonic()
        code, out = camera.host('call', 'УстановитьПараметр', 's:VideoPreSeconds', 'i:5', '--',
                                *camera.settings(), 'wait', '2', '--', *last)
        took = time.monotonic() - started
        check(code == 0 and 'memory: ok' in out and took < 6,
              'the holding ends promptly (%s)' % ' '.join(last[:2]), '%.1f s\n%s' % (took, out[-1500:]))
    # Out of range, the setting is refused.
    code, out = camera.host('call', 'УстановитьПараметр', 's:VideoPreSeconds', 'i:61', '--',
                            'call', 'ПолучитьОшибку', 'out')
    check('от 0 до 60, а не 61' in out, 'VideoPreSeconds above 60 is refused', out[-800:])
    camera.stream('/h264')


def media2_only(rtsp, work):
    camera = Camera(work, rtsp, '--media2-only')
    try:
        clip = os.path.join(work, 'media2.mp4')
        code, out = camera.record(2, clip)
        info = probe(clip) if os.path.exists(clip) else {}
        check(code == 0 and info and plays(info, 1.5, 3.5, 40), 'a Media2-only camera records',
              out + repr(info))
    finally:
        camera.close()


def main():
    missing = RtspSim.missing(HOSTILE if group in HOSTILE_GROUPS else RTSP_SIM)
    if not missing and not shutil.which('ffprobe'):
        missing = 'ffprobe (Debian\'s ffmpeg) is not installed'
    if missing:
        print('SKIP: ' + missing)
        return 77
    work = tempfile.mkdtemp(prefix='zorvane-clips-')
    try:
        if group in HOSTILE_GROUPS:
            server = RtspSim(HOSTILE, auth=())
        else:
            server = RtspSim(RTSP_SIM)
        with server as rtsp:
            camera = Camera(work, rtsp)
            try:
                groups = {
                    'formats': formats, 'failures': failures_group, 'wine': under_wine,
                    'transports': transports, 'mpegts': transport_streams,
                    'sets': parameter_sets, 'floods': floods, 'timestamps': timestamps,
                    'stalls': stalls, 'working': working, 'held': held_seconds,
                    'freeze': lambda c, w: endings_group(c, w, 'freeze'),
                    'mute': lambda c, w: endings_group(c, w, 'mute'),
                    'drop': lambda c, w: endings_group(c, w, 'drop'),
                }
                if group not in groups:
                    print('unknown group ' + group)
                    return 2
                groups[group](camera, work)
                if group == 'working':
                    media2_only(rtsp, work)
            finally:
                camera.close()
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print('%d failed' % len(failures) if failures else 'all passed')
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
