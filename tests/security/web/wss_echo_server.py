"""The echo server of ws_echo_server.py behind TLS, with a self-signed certificate for 127.0.0.1
made by the openssl command line. Prints its port; ends when its standard input closes."""
import asyncio
import logging
import shutil
import sys

import websockets

from selfsigned import server_context
from ws_echo_server import echo

folder, _, context = server_context("hx-wss-")


async def main():
    logging.getLogger("websockets").setLevel(logging.CRITICAL)
    async with websockets.serve(echo, "127.0.0.1", 0, ssl=context, max_size=1 << 20) as server:
        print(server.sockets[0].getsockname()[1], flush=True)
        await asyncio.get_running_loop().run_in_executor(None, sys.stdin.read)


try:
    asyncio.run(main())
finally:
    shutil.rmtree(folder, ignore_errors=True)
