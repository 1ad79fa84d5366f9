"""rtsp-sim as a process of a scripted test: started with the system's Python
3 (which has GStreamer's bindings, where python3 on PATH may not) on a free
port of 127.0.0.1, asking for Digest as admin:secret unless told otherwise,
its port read from the line it prints, killed when the test leaves it.

    reason = RtspSim.missing(sim_script)
    if reason: print('SKIP: ' + reason); sys.exit(77)
    with RtspSim(sim_script) as rtsp:
        ... rtsp.url('/h264') ...
"""
import os
import re
import subprocess
import sys

SYSTEM_PYTHON = '/usr/bin/python3'


def system_python():
    return SYSTEM_PYTHON if os.access(SYSTEM_PYTHON, os.X_OK) else sys.executable


class RtspSim:
    @staticmethod
    def missing(sim_script):
        """Why rtsp-sim cannot run here, or '' when it can."""
        try:
            r = subprocess.run([system_python(), sim_script, '--check'], capture_output=True,
                               text=True, timeout=60)
        except (OSError, subprocess.TimeoutExpired) as error:
            return 'rtsp-sim could not be started: %s' % error
        if r.returncode == 0:
            return ''
        return (r.stderr.strip() or r.stdout.strip()
                or 'rtsp-sim --check exited with %d' % r.returncode)

    def __init__(self, sim_script, *extra, auth=('--digest', 'admin:secret'), host='127.0.0.1'):
        """auth: ('--digest' or '--basic', 'USER:PASSWORD'), or () for none."""
        self.host = host
        self.credentials = auth[1] if auth else ''
        self.proc = subprocess.Popen(
            [system_python(), sim_script, '--host', host, *auth, *extra],
            stdout=subprocess.PIPE, text=True)
        line = self.proc.stdout.readline()
        found = re.search(r':(\d+)\s*$', line)
        if not found:
            self.stop()
            raise RuntimeError('rtsp-sim did not start: %r' % line)
        self.port = found.group(1)
        self.address = '%s:%s' % (host, self.port)

    def url(self, path, credentials=None):
        """rtsp://USER:PASSWORD@HOST:PORT/PATH, with the server's credentials
        unless others are given ('' for none)."""
        if credentials is None:
            credentials = self.credentials
        who = credentials + '@' if credentials else ''
        return 'rtsp://%s%s/%s' % (who, self.address, path.lstrip('/'))

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()
        self.proc.stdout.close()

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.stop()
