#!/usr/bin/python3
"""rtsp-hostile: a scripted RTSP server on loopback that behaves like broken
or hostile cameras, for the recorder's tests. Python 3's standard library and
the ffmpeg command (with libx264 and libx265); run it with the system's
Python 3.

At start it encodes 4 s of a test picture, 320x240 at 25 frames a second, a
key frame every second with its parameter sets in front of it, in H.264 and
in H.265, and keeps the frames in memory. A client that plays a mount gets
them from the first frame on, in real time, over and over with timestamps
that go on, interleaved in its RTSP connection: only TCP is offered, and a
SETUP asking for UDP gets 461. No authentication. Every connection has a
session of its own; many clients can play at once.

    /h264                   H.264, well behaved
    /h265                   H.265, well behaved
    /h264-no-pps            sprop-parameter-sets holds the SPS only
    /h264-bad-sprop         sprop-parameter-sets holds the SPS cut to 3 bytes
                            and a PPS of random bytes
    /h264-huge-sprop        sprop-parameter-sets holds the SPS, a 200 KB junk
                            NAL unit (type 7) and the PPS
    /h264-no-sprop          no sprop-parameter-sets (they come in-band only)
    /h265-no-sprop          no sprop-vps, sprop-sps or sprop-pps
    /endless-fragment       H.264 for 1 s, then the first fragment (FU-A) of
                            an IDR picture whose last fragment never comes:
                            fragments of 1400 bytes with the same timestamp,
                            as fast as the connection takes them
    /h265-endless-fragment  the same in H.265 (FU)
    /sei-flood              H.264 for 1 s, then only tiny SEI NAL units (12
                            bytes) as fast as the connection takes them, the
                            timestamp going on every 100 of them
    /sei-flood-first        the same flood from the first packet on: no
                            picture ever comes
    /time-back              H.264 whose timestamps step 3 s back at frame 50
                            and go on from there
    /time-still             H.264 whose packets all have the same timestamp
    /time-random            H.264 whose frames have random timestamps
    /audio-jump             H.264 with G.711 mu-law silence (8 kHz, 20 ms a
                            packet) whose timestamps jump 2^31 - 1 ahead after
                            2 s and go on from there
    /silent                 never answers anything
    /stall-after-options    answers OPTIONS, nothing from DESCRIBE on
    /stall-after-setup      answers up to SETUP, nothing from PLAY on

Any other path gets 404. It binds the given port (0: a free one) on the
given address, prints one line
    rtsp-hostile listening on rtsp://HOST:PORT
and serves until it is stopped (SIGTERM or SIGINT).

    rtsp_hostile.py --check   prints what is missing to run it and exits 1,
                              or exits 0 when it can run
"""
import argparse
import base64
import collections
import os
import random
import re
import shutil
import signal
import socket
import socketserver
import struct
import subprocess
import sys
import tempfile
import threading
import time
from urllib.parse import urlsplit

FRAME_RATE = 25
KEY_FRAME_INTERVAL = FRAME_RATE  # one a second
SECONDS = 4
SIZE = (320, 240)
VIDEO_CLOCK = 90000
FRAME_TICKS = VIDEO_CLOCK // FRAME_RATE
VIDEO_TYPE = 96
AUDIO_TYPE = 0  # PCMU
AUDIO_PACKET = 160  # 20 ms at 8 kHz, a byte a sample
AUDIO_JUMP_AFTER = 100  # packets: 2 s
AUDIO_JUMP = 2 ** 31 - 1
MAX_PAYLOAD = 1400
HOSTILE_AFTER = FRAME_RATE  # frames of good picture before a flood: 1 s
TIME_BACK_FROM = 50
TIME_BACK_TICKS = 3 * VIDEO_CLOCK
SEI_PER_TIMESTAMP = 100
# Registered user data (ITU-T T.35) from a country nobody decodes: 12 bytes.
TINY_SEI = b'\x06\x04\x08\x26hostile\x80'
JUNK_SIZE = 200 * 1024
FLOOD_BATCH = 32  # packets a send while flooding, to spare system calls
REPORT_INTERVAL = 1.0
SESSION_TIMEOUT = 60
SEND_TIMEOUT = 10.0
MAX_HEAD = 64 * 1024
MAX_BODY = 1024 * 1024
NTP_OFFSET = 2208988800  # 1900 to 1970

REASONS = {200: 'OK', 400: 'Bad Request', 404: 'Not Found', 454: 'Session Not Found',
           455: 'Method Not Valid in This State', 459: 'Aggregate Operation Not Allowed',
           461: 'Unsupported Transport', 501: 'Not Implemented'}
PUBLIC = 'OPTIONS, DESCRIBE, SETUP, PLAY, TEARDOWN, GET_PARAMETER, SET_PARAMETER'

# sprop: 'full', 'sps-only', 'bad', 'huge' or 'none'. style: how the picture
# goes wrong, '' when it does not. answers: which requests get an answer,
# 'all', 'none', 'options' (OPTIONS only) or 'setup' (up to SETUP).
Mount = collections.namedtuple('Mount', 'codec sprop style audio answers')


def mount(codec='h264', sprop='full', style='', audio=False, answers='all'):
    return Mount(codec, sprop, style, audio, answers)


MOUNTS = {
    '/h264': mount(),
    '/h265': mount('h265'),
    '/h264-no-pps': mount(sprop='sps-only'),
    '/h264-bad-sprop': mount(sprop='bad'),
    '/h264-huge-sprop': mount(sprop='huge'),
    '/h264-no-sprop': mount(sprop='none'),
    '/h265-no-sprop': mount('h265', sprop='none'),
    '/endless-fragment': mount(style='endless-fragment'),
    '/h265-endless-fragment': mount('h265', style='endless-fragment'),
    '/sei-flood': mount(style='sei-flood'),
    '/sei-flood-first': mount(style='sei-flood-first'),
    '/time-back': mount(style='time-back'),
    '/time-still': mount(style='time-still'),
    '/time-random': mount(style='time-random'),
    '/audio-jump': mount(audio=True),
    '/silent': mount(answers='none'),
    '/stall-after-options': mount(answers='options'),
    '/stall-after-setup': mount(answers='setup'),
}


def missing_parts():
    """What stops the server from running here, as text, or ''."""
    if shutil.which('ffmpeg') is None:
        return 'the ffmpeg command is missing'
    try:
        listing = subprocess.run(['ffmpeg', '-hide_banner', '-encoders'], capture_output=True,
                                 text=True, timeout=30).stdout
    except (OSError, subprocess.SubprocessError) as error:
        return 'ffmpeg does not run: %s' % error
    names = {line.split()[1] for line in listing.splitlines() if len(line.split()) > 1}
    absent = [name for name in ('libx264', 'libx265') if name not in names]
    if absent:
        return 'ffmpeg lacks the encoders %s' % ' '.join(absent)
    return ''


# --- The picture -----------------------------------------------------------

def encode(directory, codec):
    """The test picture as an Annex B byte stream."""
    path = os.path.join(directory, 'picture.' + codec)
    command = ['ffmpeg', '-nostdin', '-v', 'error', '-f', 'lavfi', '-i',
               'testsrc2=size=%dx%d:rate=%d:duration=%d' % (SIZE + (FRAME_RATE, SECONDS)),
               '-pix_fmt', 'yuv420p', '-g', str(KEY_FRAME_INTERVAL), '-bf', '0']
    # Parameter sets in front of every key frame, as cameras send them; no
    # extra key frames on scene cuts, so the loop is whole GOPs.
    if codec == 'h264':
        command += ['-c:v', 'libx264', '-preset', 'ultrafast', '-profile:v', 'baseline',
                    '-x264-params', 'repeat-headers=1:scenecut=0', '-f', 'h264']
    else:
        command += ['-c:v', 'libx265', '-preset', 'ultrafast', '-x265-params',
                    'bframes=0:repeat-headers=1:scenecut=0:open-gop=0:log-level=error',
                    '-f', 'hevc']
    done = subprocess.run(command + ['-y', path], stdin=subprocess.DEVNULL,
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    if done.returncode != 0:
        raise RuntimeError('ffmpeg could not encode %s: %s'
                           % (codec, done.stderr.decode(errors='replace').strip()))
    with open(path, 'rb') as stream:
        return stream.read()


def nal_units(data):
    """The NAL units of an Annex B byte stream, without start codes."""
    units = []
    start = data.find(b'\x00\x00\x01')
    while start >= 0:
        end = data.find(b'\x00\x00\x01', start + 3)
        # The zeros before a start code are the next one's or padding.
        unit = data[start + 3:end if end >= 0 else len(data)].rstrip(b'\x00')
        if unit:
            units.append(unit)
        start = end
    return units


def header_size(codec):
    return 1 if codec == 'h264' else 2


def nal_type(codec, unit):
    return unit[0] & 0x1F if codec == 'h264' else (unit[0] >> 1) & 0x3F


def is_picture(codec, kind):
    return 1 <= kind <= 5 if codec == 'h264' else kind < 32


def starts_picture(codec, unit):
    """Whether unit is the first slice of a picture: its first bit after the
    header (first_mb_in_slice == 0, or first_slice_segment_in_pic_flag)."""
    kind = nal_type(codec, unit)
    first = kind in (1, 5) if codec == 'h264' else kind < 32
    return first and len(unit) > header_size(codec) and bool(unit[header_size(codec)] & 0x80)


# Units that close the picture before them rather than open the next one:
# end of sequence or stream, filler, and H.265's suffix SEI.
TRAILING_TYPES = {'h264': {10, 11, 12}, 'h265': {36, 37, 38, 40}}


def access_units(codec, units):
    """units grouped by picture, the parameter sets and SEI in front of a
    picture with it."""
    frames, waiting, current = [], [], None
    for unit in units:
        kind = nal_type(codec, unit)
        if starts_picture(codec, unit):
            if current:
                frames.append(current)
            current, waiting = waiting + [unit], []
        elif current is not None and (is_picture(codec, kind) or kind in TRAILING_TYPES[codec]):
            current.append(unit)
        else:
            waiting.append(unit)
    if current:
        frames.append(current)
    return frames


def payloads(codec, unit):
    """The RTP payloads that carry unit: itself when it fits, else fragments
    (FU-A, or H.265's FU)."""
    if len(unit) <= MAX_PAYLOAD:
        return [unit]
    if codec == 'h264':
        head = bytes([(unit[0] & 0xE0) | 28])
    else:
        head = bytes([(unit[0] & 0x81) | (49 << 1), unit[1]])
    kind = nal_type(codec, unit)
    body = unit[header_size(codec):]
    room = MAX_PAYLOAD - len(head) - 1
    pieces = [body[at:at + room] for at in range(0, len(body), room)]
    result = []
    for index, piece in enumerate(pieces):
        flags = (0x80 if index == 0 else 0) | (0x40 if index == len(pieces) - 1 else 0)
        result.append(head + bytes([flags | kind]) + piece)
    return result


class Picture:
    """One codec's test picture: its frames as RTP payloads, ready to send,
    and its parameter sets."""

    def __init__(self, codec, data):
        self.codec = codec
        frames = access_units(codec, nal_units(data))
        if not frames:
            raise RuntimeError('ffmpeg gave no %s pictures' % codec)
        self.frames = [[p for unit in frame for p in payloads(codec, unit)] for frame in frames]
        self.sets = {}
        for frame in frames:
            for unit in frame:
                self.sets.setdefault(nal_type(codec, unit), unit)
        key = (5,) if codec == 'h264' else (19, 20)
        self.key_slice = next(u for f in frames for u in f if nal_type(codec, u) in key)

    def fmtp(self, sprop, junk, bad_pps):
        """The a=fmtp parameters for sprop (see Mount), or ''."""
        def b64(*units):
            return ','.join(base64.b64encode(unit).decode() for unit in units)
        if self.codec == 'h265':
            if sprop == 'none':
                return ''
            return 'sprop-vps=%s;sprop-sps=%s;sprop-pps=%s' % (
                b64(self.sets[32]), b64(self.sets[33]), b64(self.sets[34]))
        sps, pps = self.sets[7], self.sets[8]
        text = 'packetization-mode=1;profile-level-id=%s' % sps[1:4].hex().upper()
        sets = {'full': (sps, pps), 'sps-only': (sps,), 'bad': (sps[:3], bad_pps),
                'huge': (sps, junk, pps), 'none': ()}[sprop]
        return text + (';sprop-parameter-sets=' + b64(*sets) if sets else '')


# --- RTSP ------------------------------------------------------------------

class Track:
    """A track a session has set up: where it goes, and its RTP counters."""

    def __init__(self, index, channel):
        self.index = index
        self.channel = channel
        self.ssrc = random.getrandbits(32)
        self.sequence = random.getrandbits(16)
        self.base = random.getrandbits(32)
        self.packets = 0
        self.octets = 0
        self.next_report = 0.0


class Session:
    def __init__(self):
        self.id = '%016X' % random.getrandbits(64)
        self.tracks = {}
        self.stop = threading.Event()
        self.threads = []


def interleaved(channel, packet):
    return struct.pack('!cBH', b'$', channel, len(packet)) + packet


def resolve(url):
    """(mount, track index or None) for a request URL, or (None, None)."""
    try:
        path = urlsplit(url).path.rstrip('/')
    except ValueError:
        return None, None
    if path in MOUNTS:
        return MOUNTS[path], None
    head, _, tail = path.rpartition('/')
    match = re.fullmatch(r'trackID=(\d{1,3})', tail)
    if head in MOUNTS and match:
        return MOUNTS[head], int(match.group(1))
    return None, None


class Connection(socketserver.BaseRequestHandler):
    """One client's RTSP connection and its session."""

    def setup(self):
        self.sock = self.request
        # A client that stops reading must not hold a thread forever.
        self.sock.settimeout(SEND_TIMEOUT)
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.lock = threading.Lock()
        self.closed = threading.Event()
        self.muted = False
        self.session = None
        self.senders = []  # of every session, torn down or not

    def finish(self):
        self.close()
        # The socket is closed after this, and a late send must not reach
        # another client that gets its descriptor.
        for thread in self.senders:
            thread.join(SEND_TIMEOUT + 1)

    def close(self):
        self.closed.set()
        if self.session:
            self.session.stop.set()
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass

    def send(self, data):
        with self.lock:
            self.sock.sendall(data)

    def handle(self):
        buffer = bytearray()
        while not self.closed.is_set():
            try:
                data = self.sock.recv(65536)
            except socket.timeout:
                continue
            except OSError:
                break
            if not data:
                break
            buffer += data
            try:
                while buffer and self.take(buffer):
                    pass
            except OSError:
                break

    def take(self, buffer):
        """Handles the request or interleaved packet at the start of buffer
        and drops it; False when it is not all there yet."""
        while buffer[:2] == b'\r\n':
            del buffer[:2]
        if not buffer:
            return False
        if buffer[0] == 0x24:  # the client's RTCP: read and forgotten
            if len(buffer) < 4:
                return False
            end = 4 + struct.unpack('!H', buffer[2:4])[0]
            if len(buffer) < end:
                return False
            del buffer[:end]
            return True
        head_end = buffer.find(b'\r\n\r\n')
        if head_end < 0:
            if len(buffer) > MAX_HEAD:
                self.refuse(None)
            return False
        lines = bytes(buffer[:head_end]).decode('latin-1').split('\r\n')
        headers = {}
        well_formed = True
        for line in lines[1:]:
            name, colon, value = line.partition(':')
            if not colon or not name.strip():
                well_formed = False
            headers[name.strip().lower()] = value.strip()
        cseq = headers.get('cseq')
        length = headers.get('content-length', '0')
        if not length.isdigit() or int(length) > MAX_BODY:
            # Where the next request starts is unknown: nothing more to read.
            self.refuse(cseq)
            return False
        end = head_end + 4 + int(length)
        if len(buffer) < end:
            return False
        del buffer[:end]
        words = lines[0].split()
        if (not well_formed or len(words) != 3 or not words[2].startswith('RTSP/')
                or cseq is None):
            self.reply(cseq, 400)
        else:
            self.answer(words[0], words[1], headers, cseq)
        return True

    def refuse(self, cseq):
        self.reply(cseq, 400)
        self.close()

    def reply(self, cseq, status, headers=(), body=b''):
        if self.muted:
            return
        lines = ['RTSP/1.0 %d %s' % (status, REASONS[status])]
        if cseq is not None:
            lines.append('CSeq: ' + cseq)
        lines.append('Server: rtsp-hostile')
        lines += ['%s: %s' % header for header in headers]
        if body:
            lines.append('Content-Length: %d' % len(body))
        self.send(('\r\n'.join(lines) + '\r\n\r\n').encode('latin-1') + body)

    def answer(self, method, url, headers, cseq):
        if self.muted:
            return
        target, track = resolve(url)
        if target is None and (url != '*' or method not in ('OPTIONS', 'GET_PARAMETER',
                                                              'SET_PARAMETER')):
            self.reply(cseq, 404)
            return
        if target is not None:
            last = {'none': (), 'options': ('OPTIONS',),
                    'setup': ('OPTIONS', 'DESCRIBE', 'SETUP')}.get(target.answers)
            if last is not None and method not in last:
                self.muted = True
                return
        wanted = headers.get('session', '').split(';')[0].strip()
        if wanted and (self.session is None or wanted != self.session.id):
            self.reply(cseq, 454)
            return
        session = [('Session', '%s;timeout=%d' % (self.session.id, SESSION_TIMEOUT))] \
            if self.session else []
        if method == 'OPTIONS':
            self.reply(cseq, 200, [('Public', PUBLIC)] + session)
        elif method == 'DESCRIBE':
            base = url.rstrip('/') + '/'
            body = self.describe(target).encode('latin-1')
            self.reply(cseq, 200, [('Content-Base', base), ('Content-Type', 'application/sdp')],
                       body)
        elif method == 'SETUP':
            self.set_up(target, track, headers.get('transport', ''), cseq)
        elif method == 'PLAY':
            self.play(target, url, cseq, session)
        elif method == 'TEARDOWN':
            self.reply(cseq, 200, session)
            if self.session:
                self.session.stop.set()
                self.session = None
        elif method in ('GET_PARAMETER', 'SET_PARAMETER'):
            self.reply(cseq, 200, session)
        else:
            self.reply(cseq, 501)

    def describe(self, target):
        picture = self.server.pictures[target.codec]
        host = self.sock.getsockname()[0]
        family = 'IP6' if ':' in host else 'IP4'
        lines = ['v=0', 'o=- %d 1 IN %s %s' % (random.getrandbits(31), family, host),
                 's=rtsp-hostile', 'c=IN %s %s' % (family, host), 't=0 0', 'a=control:*',
                 'a=range:npt=0-', 'm=video 0 RTP/AVP %d' % VIDEO_TYPE,
                 'a=rtpmap:%d %s/%d' % (VIDEO_TYPE, target.codec.upper(), VIDEO_CLOCK)]
        fmtp = picture.fmtp(target.sprop, self.server.junk, self.server.bad_pps)
        if fmtp:
            lines.append('a=fmtp:%d %s' % (VIDEO_TYPE, fmtp))
        lines.append('a=control:trackID=0')
        if target.audio:
            lines += ['m=audio 0 RTP/AVP %d' % AUDIO_TYPE, 'a=rtpmap:%d PCMU/8000' % AUDIO_TYPE,
                      'a=control:trackID=1']
        return '\r\n'.join(lines) + '\r\n'

    def set_up(self, target, track, transport, cseq):
        count = 2 if target.audio else 1
        if track is None:
            if count > 1:
                self.reply(cseq, 459)
                return
            track = 0
        if track >= count:
            self.reply(cseq, 404)
            return
        tcp = [option for option in transport.split(',')
               if option.strip().upper().startswith('RTP/AVP/TCP')]
        if not tcp:
            self.reply(cseq, 461)
            return
        match = re.search(r'interleaved=(\d{1,3})', tcp[0])
        channel = int(match.group(1)) if match else 2 * track
        if channel > 254:
            self.reply(cseq, 461)
            return
        if self.session is None:
            self.session = Session()
        elif self.session.threads:
            self.reply(cseq, 455)
            return
        state = self.session.tracks[track] = Track(track, channel)
        self.reply(cseq, 200, [
            ('Transport', 'RTP/AVP/TCP;unicast;interleaved=%d-%d;ssrc=%08X'
             % (channel, channel + 1, state.ssrc)),
            ('Session', '%s;timeout=%d' % (self.session.id, SESSION_TIMEOUT))])

    def play(self, target, url, cseq, session_header):
        session = self.session
        if session is None or not session.tracks:
            self.reply(cseq, 455)
            return
        base = url.rstrip('/')
        if resolve(url)[1] is not None:
            base = base.rpartition('/')[0]
        info = ','.join('url=%s/trackID=%d;seq=%d;rtptime=%d'
                        % (base, track.index, track.sequence, track.base)
                        for track in session.tracks.values())
        self.reply(cseq, 200, [('Range', 'npt=0.000-'), ('RTP-Info', info)] + session_header)
        if session.threads:
            return
        picture = self.server.pictures[target.codec]
        for track in session.tracks.values():
            if track.index == 0:
                work, arguments = self.play_video, (session, track, picture, target.style)
            else:
                work, arguments = self.play_audio, (session, track)
            thread = threading.Thread(target=self.guarded, args=(work, arguments), daemon=True)
            session.threads.append(thread)
            self.senders.append(thread)
            thread.start()

    # --- Sending -------------------------------------------------------------

    def guarded(self, work, arguments):
        """Runs a sender until its session stops; a failed send ends the
        connection."""
        try:
            work(*arguments)
        except OSError:
            self.close()

    def rtp(self, track, payload_type, payload, timestamp, marker):
        header = struct.pack('!BBHII', 0x80, (0x80 if marker else 0) | payload_type,
                             track.sequence, timestamp & 0xFFFFFFFF, track.ssrc)
        track.sequence = (track.sequence + 1) & 0xFFFF
        track.packets += 1
        track.octets += len(payload)
        return interleaved(track.channel, header + payload)

    def report(self, track, timestamp):
        """A sender report, once a second, on the track's second channel."""
        now = time.monotonic()
        if now < track.next_report:
            return
        track.next_report = now + REPORT_INTERVAL
        wall = time.time() + NTP_OFFSET
        report = struct.pack('!BBHIIIIII', 0x80, 200, 6, track.ssrc, int(wall) & 0xFFFFFFFF,
                             int((wall % 1) * 2 ** 32) & 0xFFFFFFFF, timestamp & 0xFFFFFFFF,
                             track.packets & 0xFFFFFFFF, track.octets & 0xFFFFFFFF)
        self.send(interleaved(track.channel + 1, report))

    def wait_until(self, session, due):
        """False when the session stops first."""
        delay = due - time.monotonic()
        if delay > 0:
            return not session.stop.wait(delay)
        return not session.stop.is_set()

    def play_video(self, session, track, picture, style):
        start = time.monotonic()
        frame = 0
        while self.wait_until(session, start + frame / FRAME_RATE):
            timestamp = track.base + frame * FRAME_TICKS
            if frame == HOSTILE_AFTER and style == 'endless-fragment':
                return self.endless_fragment(session, track, picture, timestamp)
            if (frame == HOSTILE_AFTER and style == 'sei-flood'
                    or frame == 0 and style == 'sei-flood-first'):
                return self.sei_flood(session, track, timestamp)
            if style == 'time-back' and frame >= TIME_BACK_FROM:
                timestamp -= TIME_BACK_TICKS
            elif style == 'time-still':
                timestamp = track.base
            elif style == 'time-random':
                timestamp = random.getrandbits(32)
            packets = picture.frames[frame % len(picture.frames)]
            last = len(packets) - 1
            self.send(b''.join(self.rtp(track, VIDEO_TYPE, payload, timestamp, index == last)
                               for index, payload in enumerate(packets)))
            self.report(track, timestamp)
            frame += 1

    def flood(self, session, track, next_packet):
        """Sends next_packet()'s packets as fast as the connection takes
        them, until the session stops."""
        while not session.stop.is_set():
            batch, timestamp = [], 0
            for _ in range(FLOOD_BATCH):
                packet, timestamp = next_packet()
                batch.append(packet)
            self.send(b''.join(batch))
            self.report(track, timestamp)

    def endless_fragment(self, session, track, picture, timestamp):
        codec = picture.codec
        if codec == 'h264':
            head, kind = bytes([0x60 | 28]), 5
        else:
            head, kind = bytes([49 << 1, 1]), 19
        room = MAX_PAYLOAD - len(head) - 1
        # It starts as a real key frame would, then goes on with noise.
        body = picture.key_slice[header_size(codec):][:room]
        first = head + bytes([0x80 | kind]) + body + os.urandom(room - len(body))
        more = head + bytes([kind]) + os.urandom(room)
        self.send(self.rtp(track, VIDEO_TYPE, first, timestamp, False))
        self.flood(session, track,
                   lambda: (self.rtp(track, VIDEO_TYPE, more, timestamp, False), timestamp))

    def sei_flood(self, session, track, timestamp):
        count = [0]

        def next_packet():
            count[0] += 1
            stamp = timestamp + (count[0] - 1) // SEI_PER_TIMESTAMP * FRAME_TICKS
            marker = count[0] % SEI_PER_TIMESTAMP == 0
            return self.rtp(track, VIDEO_TYPE, TINY_SEI, stamp, marker), stamp

        self.flood(session, track, next_packet)

    def play_audio(self, session, track):
        silence = b'\xff' * AUDIO_PACKET
        start = time.monotonic()
        count = 0
        while self.wait_until(session, start + count * AUDIO_PACKET / 8000):
            timestamp = track.base + count * AUDIO_PACKET
            if count >= AUDIO_JUMP_AFTER:
                timestamp += AUDIO_JUMP
            self.send(self.rtp(track, AUDIO_TYPE, silence, timestamp, count == 0))
            self.report(track, timestamp)
            count += 1


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True
    block_on_close = False

    def __init__(self, address, pictures):
        if ':' in address[0]:
            self.address_family = socket.AF_INET6
        super().__init__(address, Connection)
        self.pictures = pictures
        self.junk = bytes([0x67]) + os.urandom(JUNK_SIZE)
        self.bad_pps = bytes([0x68]) + os.urandom(8)


def make_pictures():
    # Only the frames are kept: nothing is left on disk, however it ends.
    with tempfile.TemporaryDirectory(prefix='rtsp-hostile-') as directory:
        return {codec: Picture(codec, encode(directory, codec)) for codec in ('h264', 'h265')}


def main():
    parser = argparse.ArgumentParser(
        description='An RTSP server on loopback that behaves like broken cameras.')
    parser.add_argument('--host', default='127.0.0.1')
    parser.add_argument('--port', type=int, default=0)
    parser.add_argument('--check', action='store_true',
                        help='say what is missing to run here, and exit')
    args = parser.parse_args()

    missing = missing_parts()
    if args.check or missing:
        if missing:
            print('rtsp-hostile cannot run: ' + missing, file=sys.stderr)
        sys.exit(1 if missing else 0)

    try:
        pictures = make_pictures()
    except (RuntimeError, OSError) as error:
        print('rtsp-hostile: %s' % error, file=sys.stderr)
        sys.exit(1)
    try:
        server = Server((args.host, args.port), pictures)
    except OSError as error:
        print('rtsp-hostile: cannot listen on %s:%d: %s' % (args.host, args.port, error),
              file=sys.stderr)
        sys.exit(1)

    # shutdown() waits for serve_forever(), which runs in this very thread.
    def stop(*_):
        threading.Thread(target=server.shutdown, daemon=True).start()

    for number in (signal.SIGTERM, signal.SIGINT):
        signal.signal(number, stop)
    host = '[%s]' % args.host if ':' in args.host else args.host
    print('rtsp-hostile listening on rtsp://%s:%d' % (host, server.server_address[1]),
          flush=True)
    server.serve_forever()
    server.server_close()


if __name__ == '__main__':
    main()
