"""A WebSocket server on 127.0.0.1 that misbehaves on purpose, for the client's tests.

Standard library only. Prints its port, then serves until its standard input closes.

A client asks for ws://127.0.0.1:<port>/<scenario>/<id>. The scenario picks the handshake
answer and what the server does after it; every frame the server reads on a connection of that
id is written down. GET /result/<id> (plain HTTP) waits until the connections of the id have
ended and answers what was written down, one event a line:
  open <key>            a handshake with that Sec-WebSocket-Key
  frame <op> <fin> <n>  a data frame (opcode, FIN bit, payload length)
  ping <n> / pong <hex> a control frame
  close <code> <reason> / close   the client's close frame (with or without a code)
  eof                   the client dropped the connection without a close frame
"""
import base64
import hashlib
import os
import socket
import struct
import sys
import threading
import time

GUID = b"258EAFA5-E914-47DA-95CA-C5AB0DC85B11"

lock = threading.Condition()
events = {}  # id -> list of lines
active = {}  # id -> connections still running
finished = {}  # id -> connections ended


def note(cid, line):
    with lock:
        events.setdefault(cid, []).append(line)


def read_exact(sock, n):
    data = b""
    while len(data) < n:
        chunk = sock.recv(n - len(data))
        if not chunk:
            raise EOFError
        data += chunk
    return data


def read_frame(sock):
    b0, b1 = read_exact(sock, 2)
    n = b1 & 0x7F
    if n == 126:
        n = struct.unpack(">H", read_exact(sock, 2))[0]
    elif n == 127:
        n = struct.unpack(">Q", read_exact(sock, 8))[0]
    mask = read_exact(sock, 4) if b1 & 0x80 else b"\0\0\0\0"
    payload = bytearray(read_exact(sock, n))
    for i in range(n):
        payload[i] ^= mask[i % 4]
    return b0 >> 7, b0 & 0x0F, bytes(payload), bool(b1 & 0x80)


def frame(opcode, payload=b"", fin=True, rsv=0, mask=None, length=None):
    n = len(payload) if length is None else length
    head = bytes([(0x80 if fin else 0) | rsv | opcode])
    mbit = 0x80 if mask else 0
    if n < 126:
        head += bytes([mbit | n])
    elif n < 65536:
        head += bytes([mbit | 126]) + struct.pack(">H", n)
    else:
        head += bytes([mbit | 127]) + struct.pack(">Q", n)
    if mask:
        head += mask
        payload = bytes(b ^ mask[i % 4] for i, b in enumerate(payload))
    return head + payload


def close_payload(code, reason=b""):
    return struct.pack(">H", code) + reason


def serve_frames(sock, cid, answer_pings=True, echo=True):
    """Reads frames until the client's close (answered) or the end of the connection."""
    message = b""
    opcode = 0
    while True:
        try:
            fin, op, payload, masked = read_frame(sock)
        except (EOFError, OSError):
            note(cid, "eof")
            return
        if not masked:
            note(cid, "unmasked")
        if op == 8:
            if len(payload) >= 2:
                code = struct.unpack(">H", payload[:2])[0]
                note(cid, "close %d %s" % (code, payload[2:].decode("utf-8", "replace")))
            else:
                note(cid, "close")
            try:
                sock.sendall(frame(8, payload))
            except OSError:
                pass
            return
        if op == 9:
            note(cid, "ping %d" % len(payload))
            if answer_pings:
                sock.sendall(frame(10, payload))
            continue
        if op == 10:
            note(cid, "pong %s" % payload.hex())
            continue
        note(cid, "frame %d %d %d" % (op, fin, len(payload)))
        if op != 0:
            opcode = op
            message = b""
        message += payload
        if fin and echo:
            sock.sendall(frame(opcode, message))


# What the server sends right after its handshake, before it serves frames.
MISBEHAVIOUR = {
    "masked": frame(1, b"x", mask=b"\1\2\3\4"),
    "opcode3": frame(3, b"x"),
    "rsv": frame(1, b"x", rsv=0x40),
    "huge": frame(2, b"", length=1 << 40),
    "highbit": bytes([0x82, 127]) + struct.pack(">Q", 1 << 63),
    "badutf8": frame(1, b"\xff\xfe"),
    "longping": frame(9, b"p" * 126),
    "fragping": frame(9, b"p", fin=False),
    "continuation": frame(0, b"x"),
    "badclosecode": frame(8, close_payload(999)),
}


def handshake_answer(scenario, key):
    accept = base64.b64encode(hashlib.sha1(key.encode() + GUID).digest()).decode()
    if scenario == "status200":
        return "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"
    fields = ["Upgrade: websocket", "Connection: Upgrade", "Sec-WebSocket-Accept: " + accept]
    if scenario == "noaccept":
        fields.pop()
    elif scenario == "acceptcase":
        fields[2] = "Sec-WebSocket-Accept: " + accept.swapcase()
    elif scenario == "noupgrade":
        fields.pop(0)
    elif scenario == "keepaliveupgrade":
        fields[1] = "Connection: keep-alive, Upgrade"
    elif scenario == "protocol":
        fields.append("Sec-WebSocket-Protocol: chat")
    elif scenario == "extension":
        fields.append("Sec-WebSocket-Extensions: permessage-deflate")
    return "HTTP/1.1 101 Switching Protocols\r\n" + "\r\n".join(fields) + "\r\n\r\n"


def read_head(sock):
    head = b""
    while b"\r\n\r\n" not in head:
        chunk = sock.recv(4096)
        if not chunk:
            raise EOFError
        head += chunk
    text = head.decode("latin-1")
    lines = text.split("\r\n")
    path = lines[0].split(" ")[1]
    fields = {}
    for line in lines[1:]:
        if ":" in line:
            name, value = line.split(":", 1)
            fields[name.strip().lower()] = value.strip()
    return path, fields


def answer_result(sock, cid):
    deadline = time.time() + 20
    with lock:
        while (active.get(cid, 0) > 0 or finished.get(cid, 0) == 0) and time.time() < deadline:
            lock.wait(0.05)
        body = "\n".join(events.get(cid, [])).encode()
    sock.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\nConnection: close\r\n\r\n"
                 % len(body) + body)


def handle(sock):
    cid = None
    counted = False
    try:
        sock.settimeout(30)
        path, fields = read_head(sock)
        parts = path.strip("/").split("/")
        scenario = parts[0]
        cid = parts[1] if len(parts) > 1 else "-"
        if scenario == "result":
            answer_result(sock, cid)
            return
        with lock:
            active[cid] = active.get(cid, 0) + 1
            counted = True
            first = finished.get(cid, 0) == 0
        key = fields.get("sec-websocket-key", "")
        note(cid, "open " + key)
        answer = handshake_answer(scenario, key).encode()
        if scenario == "early":
            answer += frame(1, b"early")
        elif scenario == "earlypart":
            answer += frame(1, b"early")[:3]
        sock.sendall(answer)
        if scenario == "earlypart":
            # The rest of the frame comes well after the answer.
            time.sleep(1.5)
            sock.sendall(frame(1, b"early")[3:])
        if scenario == "status200":
            return
        if scenario in MISBEHAVIOUR:
            sock.sendall(MISBEHAVIOUR[scenario])
        elif scenario.startswith("close"):
            payload = {"close1000": close_payload(1000, b"bye"),
                       "close4000": close_payload(4000, b"x"),
                       "closeempty": b""}[scenario]
            sock.sendall(frame(8, payload))
        elif scenario == "ping":
            sock.sendall(frame(9, b"abc"))
        elif scenario == "fragments":
            sock.sendall(frame(1, b"Hel", fin=False) + frame(9, b"p") +
                         frame(0, b"lo", fin=False) + frame(0, b" world"))
        elif scenario == "drop" or (scenario == "droponce" and first):
            sock.sendall(frame(1, b"hi"))
            time.sleep(0.1)
            sock.shutdown(socket.SHUT_RDWR)
            note(cid, "dropped")
            return
        serve_frames(sock, cid, answer_pings=scenario != "silent")
    except (EOFError, OSError):
        if counted:
            note(cid, "eof")
    finally:
        sock.close()
        if counted:
            with lock:
                active[cid] -= 1
                finished[cid] = finished.get(cid, 0) + 1
                lock.notify_all()


def main():
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("127.0.0.1", 0))
    server.listen(64)
    print(server.getsockname()[1], flush=True)

    def accept():
        while True:
            try:
                conn, _ = server.accept()
            except OSError:
                return
            threading.Thread(target=handle, args=(conn,), daemon=True).start()

    threading.Thread(target=accept, daemon=True).start()
    sys.stdin.read()
    os._exit(0)


main()
