"""A TCP relay in front of the server that holds every piece a client sends
for a while before passing it on, so that a run lasts longer than a short
token; it keeps what the clients sent, to count the token grants."""

import socket
import threading
import time


class SlowRelay:
    def __init__(self, target_port, delay):
        self.target_port = target_port
        self.delay = delay
        self.sent = bytearray()
        self.lock = threading.Lock()
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.port = self.listener.getsockname()[1]
        threading.Thread(target=self.accept, daemon=True).start()

    def close(self):
        self.listener.close()

    def accept(self):
        while True:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            server = socket.create_connection(("127.0.0.1", self.target_port))
            threading.Thread(target=self.pipe, args=(client, server, True), daemon=True).start()
            threading.Thread(target=self.pipe, args=(server, client, False), daemon=True).start()

    def pipe(self, source, target, slow):
        try:
            while True:
                data = source.recv(65536)
                if not data:
                    break
                if slow:
                    time.sleep(self.delay)
                    with self.lock:
                        self.sent += data
                target.sendall(data)
        except OSError:
            pass
        finally:
            for s in (source, target):
                try:
                    s.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass

    def count(self, needle):
        with self.lock:
            return bytes(self.sent).count(needle)
