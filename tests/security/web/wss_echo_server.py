"""The echo server of ws_echo_server.py behind TLS, with a self-signed certificate for 127.0.0.1
made by the openssl command line. Prints its port; ends when its standard input closes."""
import asyncio
import logging
import os
import shutil
import ssl
import subprocess
import sys
import tempfile

import websockets

from ws_echo_server import echo

folder = tempfile.mkdtemp(prefix="hx-wss-")
cert, key = os.path.join(folder, "cert.pem"), os.path.join(folder, "key.pem")
subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
                "-keyout", key, "-out", cert], check=True, stdout=subprocess.DEVNULL,
               stderr=subprocess.DEVNULL)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)


async def main():
    logging.getLogger("websockets").setLevel(logging.CRITICAL)
    async with websockets.serve(echo, "127.0.0.1", 0, ssl=context, max_size=1 << 20) as server:
        print(server.sockets[0].getsockname()[1], flush=True)
        await asyncio.get_running_loop().run_in_executor(None, sys.stdin.read)


try:
    asyncio.run(main())
finally:
    shutil.rmtree(folder, ignore_errors=True)
