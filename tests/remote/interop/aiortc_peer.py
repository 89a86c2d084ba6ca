#!/usr/bin/python3
"""A peer on an independent WebRTC stack (aiortc), for interoperability tests.

It registers with the signalling server, pairs by submitting a pairing code, and then takes one
role on the data channel "control". It signs its offer or answer with a key of its own and takes
only the player's that verify with the key the server passed on at pairing:

  listener  offers, then pings, queries every track and plays one; it reports what came back.
  host      answers an offer and serves a ping, a query of --rows made-up rows and one file.

Everything it learns goes to stdout as JSON lines {"event": ...}, for the test that started it.
Only 127.0.0.1 is ever used: aioice's host candidates are limited to it, no STUN or TURN server
is configured, and remote candidates on any other address are dropped before ICE sees them.
"""

import argparse
import asyncio
import base64
import hashlib
import json
import sys

try:
    import aioice.ice
    import websockets
    from aiortc import RTCConfiguration, RTCPeerConnection, RTCSessionDescription
    from cryptography.exceptions import InvalidSignature
    from cryptography.hazmat.primitives.asymmetric.ed25519 import (
        Ed25519PrivateKey,
        Ed25519PublicKey,
    )
    from cryptography.hazmat.primitives.serialization import Encoding, PublicFormat
except ImportError as missing:
    print(
        f"python3-aiortc, python3-websockets and python3-cryptography are needed: {missing}",
        file=sys.stderr,
    )
    sys.exit(3)

LOOPBACK = "127.0.0.1"
CHANNEL_LABEL = "control"
FILE_CHUNK_BYTES = 16384
# Long enough for a loaded machine; it only stops a peer that would otherwise wait for ever.
STEP_TIMEOUT_S = 60

# aioice leaves the loopback address out of its host candidates; it is the only one used here.
aioice.ice.get_host_addresses = lambda use_ipv4, use_ipv6: [LOOPBACK]


# This device's signing key, for this run only: the test gives every run a fresh UUID.
DEVICE_KEY = Ed25519PrivateKey.generate()


def base64url(data):
    """Bytes as base64url without padding, as keys and signatures travel."""
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode("ascii")


def report(event, **members):
    print(json.dumps({"event": event, **members}), flush=True)


def loopback_only(sdp):
    """The SDP without candidates on any address other than the loopback one."""
    kept = []
    for line in sdp.splitlines():
        if line.startswith("a=candidate:"):
            fields = line.split()
            if len(fields) < 5 or fields[4] != LOOPBACK:
                continue
        kept.append(line)
    return "\r\n".join(kept) + "\r\n"


def from_base64url(text):
    return base64.urlsafe_b64decode(text + "=" * (-len(text) % 4))


def fingerprint_of(sdp):
    """The value of the SDP's first a=fingerprint: line, trimmed; empty when it has none."""
    for line in sdp.splitlines():
        line = line.strip()
        if line.startswith("a=fingerprint:"):
            return line[len("a=fingerprint:"):].strip()
    return ""


def signal_text(from_uuid, to_uuid, kind, fingerprint):
    return f"orvella-signal:{from_uuid}:{to_uuid}:{kind}:{fingerprint}".encode("utf-8")


class Identity:
    """This peer's Ed25519 key, with which it signs its offers and answers, and the key of the
    paired device, with which it checks theirs."""

    def __init__(self, uuid):
        self.uuid = uuid
        self.private_key = DEVICE_KEY
        self.peer_public_key = None

    def public_key(self):
        raw = self.private_key.public_key().public_bytes(Encoding.Raw, PublicFormat.Raw)
        return base64url(raw)

    def sign(self, payload, to_uuid):
        fingerprint = fingerprint_of(payload["sdp"])
        if not fingerprint:
            raise RuntimeError("the local description has no DTLS fingerprint to sign")
        text = signal_text(self.uuid, to_uuid, payload["kind"], fingerprint)
        return {**payload, "signature": base64url(self.private_key.sign(text))}

    def why_not_trusted(self, payload, from_uuid):
        """None for a payload signed by the paired device for this one, else the reason."""
        if not self.peer_public_key:
            return "no key for the paired device"
        fingerprint = fingerprint_of(payload.get("sdp") or "")
        if not fingerprint:
            return "no fingerprint"
        try:
            key = Ed25519PublicKey.from_public_bytes(from_base64url(self.peer_public_key))
            signature = from_base64url(payload.get("signature") or "")
            key.verify(signature, signal_text(from_uuid, self.uuid, payload.get("kind"),
                                              fingerprint))
        except (InvalidSignature, ValueError):
            return "signature not valid"
        return None


def candidate_addresses(sdp):
    return sorted({line.split()[4] for line in sdp.splitlines() if line.startswith("a=candidate:")})


class Signalling:
    """The signalling connection: frames in, read by type, in arrival order."""

    def __init__(self, socket, identity):
        self._socket = socket
        self.identity = identity
        self._inbox = asyncio.Queue()
        self._reader = asyncio.ensure_future(self._read())

    async def _read(self):
        async for frame in self._socket:
            message = json.loads(frame)
            if message.get("type") == "error":
                report("server_error", message=message.get("message"))
            await self._inbox.put(message)

    async def send(self, **message):
        await self._socket.send(json.dumps(message))

    async def expect(self, wanted):
        while True:
            message = await asyncio.wait_for(self._inbox.get(), STEP_TIMEOUT_S)
            if message.get("type") == wanted:
                return message

    async def expect_signal(self, peer_uuid, kind):
        while True:
            message = await self.expect("signal")
            payload = message.get("payload") or {}
            if message.get("from_uuid") != peer_uuid or payload.get("kind") != kind:
                continue
            reason = self.identity.why_not_trusted(payload, peer_uuid)
            if reason is None:
                return payload
            # Dropped, as the player drops one; the signature itself is never shown.
            report("dropped_signal", kind=kind, reason=reason)


class Channel:
    """The data channel's messages, JSON objects and binary chunks, in arrival order."""

    def __init__(self, channel):
        self.channel = channel
        self.inbox = asyncio.Queue()
        channel.on("message", self._on_message)

    def _on_message(self, message):
        if isinstance(message, str):
            message = json.loads(message)
            # Either side may ping at any time; a pong keeps the session.
            if message.get("type") == "ping":
                self.send(type="pong")
                return
        self.inbox.put_nowait(message)

    def send(self, **message):
        self.channel.send(json.dumps(message))

    async def next(self):
        return await asyncio.wait_for(self.inbox.get(), STEP_TIMEOUT_S)

    async def expect(self, wanted):
        while True:
            message = await self.next()
            if isinstance(message, dict) and message.get("type") in wanted:
                return message


async def register(signalling, device_uuid):
    """Registers as device_uuid, proving DEVICE_KEY to the server's challenge."""
    await signalling.send(
        type="register", device_uuid=device_uuid, public_key=signalling.identity.public_key()
    )
    challenge = await signalling.expect("challenge")
    proof = DEVICE_KEY.sign(f"orvella-register:{device_uuid}:{challenge['nonce']}".encode("utf-8"))
    await signalling.send(type="register_proof", signature=base64url(proof))
    await signalling.expect("registered")
    report("registered")


async def pair(signalling, arguments):
    await register(signalling, arguments.uuid)
    await signalling.send(
        type="pair_request", pairing_code=arguments.code, requester_name=arguments.name
    )
    approved = await signalling.expect("pair_approved")
    # The server passes on the key the other device proved to it.
    signalling.identity.peer_public_key = approved.get("peer_public_key")
    report("paired", peer_uuid=approved["peer_uuid"])
    return approved["peer_uuid"], approved["shared_token"]


def new_connection():
    # An empty server list: aiortc would otherwise fall back to a public STUN server.
    return RTCPeerConnection(RTCConfiguration(iceServers=[]))


async def send_description(signalling, connection, peer_uuid, token):
    description = connection.localDescription
    addresses = candidate_addresses(description.sdp)
    if addresses != [LOOPBACK]:
        raise RuntimeError(f"gathered candidates on {addresses}, expected only {LOOPBACK}")
    report("local_description", kind=description.type, candidates=addresses)
    await signalling.send(
        type="signal",
        target_uuid=peer_uuid,
        token=token,
        payload=signalling.identity.sign(
            {"kind": description.type, "sdp": description.sdp, "type": description.type},
            peer_uuid,
        ),
    )


async def wait_open(channel):
    opened = asyncio.Event()
    channel.on("open", opened.set)
    if channel.readyState != "open":
        await asyncio.wait_for(opened.wait(), STEP_TIMEOUT_S)


async def run_listener(signalling, connection, peer_uuid, token, arguments):
    channel = Channel(connection.createDataChannel(CHANNEL_LABEL, ordered=True))
    # setLocalDescription returns once gathering is complete: one offer with every candidate.
    await connection.setLocalDescription(await connection.createOffer())
    await send_description(signalling, connection, peer_uuid, token)
    answer = await signalling.expect_signal(peer_uuid, "answer")
    await connection.setRemoteDescription(
        RTCSessionDescription(sdp=loopback_only(answer["sdp"]), type=answer["type"])
    )
    await wait_open(channel.channel)
    report("open", label=channel.channel.label)

    channel.send(type="ping")
    await channel.expect({"pong"})
    report("pong")

    channel.send(
        type="query", kind="tracks", filter_text="", search_category="All", category_filter=None
    )
    rows, chunks = [], 0
    while True:
        message = await channel.expect({"query_chunk", "query_end", "error"})
        if message["type"] == "query_chunk":
            rows.extend(message.get("data", []))
            chunks += 1
        else:
            break
    report("query", rows=len(rows), total=message.get("total"), chunks=chunks,
           ids=[row.get("id") for row in rows])

    for event, offset in (("file", None), ("file_from_offset", arguments.offset)):
        if offset is None:
            channel.send(type="play_track", track_id=arguments.track_id)
        else:
            channel.send(type="play_track", track_id=arguments.track_id, offset=offset)
        start = await channel.expect({"file_start", "error"})
        if start["type"] == "error":
            report("file_error", message=start.get("message"))
            return
        digest, received, largest = hashlib.sha256(), 0, 0
        while True:
            message = await channel.next()
            if isinstance(message, bytes):
                digest.update(message)
                received += len(message)
                largest = max(largest, len(message))
            elif message.get("type") == "file_end":
                break
        report(event, track_id=start.get("track_id"), filename=start.get("filename"),
               size=start.get("size"), offset=start.get("offset"), received=received,
               largest_chunk=largest, sha256=digest.hexdigest())

    # A write: refused unless the host lets this device change its library.
    channel.send(type="toggle_favourite", track_id=arguments.track_id)
    answer = await channel.expect({"toggle_favourite_result", "error"})
    report("write", answer=answer.get("type"), message=answer.get("message"))


def made_up_rows(count):
    return [
        {"id": number, "title": f"Song {number}", "artist": "Interop", "album": "Loopback",
         "track_number": number, "duration": 1500, "genre": None, "year": None}
        for number in range(1, count + 1)
    ]


async def serve_file(channel, track_id, path):
    with open(path, "rb") as source:
        content = source.read()
    channel.send(type="file_start", track_id=track_id, filename=path.rsplit("/", 1)[-1],
                 size=len(content), offset=0)
    for start in range(0, len(content), FILE_CHUNK_BYTES):
        channel.channel.send(content[start:start + FILE_CHUNK_BYTES])
        # Let the SCTP transport drain instead of queueing the whole file at once.
        while channel.channel.bufferedAmount > 4 * FILE_CHUNK_BYTES:
            await asyncio.sleep(0.005)
    channel.send(type="file_end", track_id=track_id)
    report("served_file", track_id=track_id, size=len(content))


async def run_host(signalling, connection, peer_uuid, token, arguments):
    opened = asyncio.get_running_loop().create_future()

    @connection.on("datachannel")
    def on_datachannel(channel):
        if not opened.done():
            opened.set_result(Channel(channel))

    offer = await signalling.expect_signal(peer_uuid, "offer")
    await connection.setRemoteDescription(
        RTCSessionDescription(sdp=loopback_only(offer["sdp"]), type=offer["type"])
    )
    await connection.setLocalDescription(await connection.createAnswer())
    await send_description(signalling, connection, peer_uuid, token)
    channel = await asyncio.wait_for(opened, STEP_TIMEOUT_S)
    await wait_open(channel.channel)
    report("open", label=channel.channel.label)

    stdin_closed = asyncio.ensure_future(
        asyncio.get_running_loop().run_in_executor(None, sys.stdin.read))
    while not stdin_closed.done():
        receiving = asyncio.ensure_future(channel.inbox.get())
        await asyncio.wait({receiving, stdin_closed}, return_when=asyncio.FIRST_COMPLETED)
        if not receiving.done():
            receiving.cancel()
            break
        message = receiving.result()
        if not isinstance(message, dict):
            continue
        if message.get("type") == "query":
            rows = made_up_rows(arguments.rows)
            channel.send(type="query_chunk", data=rows)
            channel.send(type="query_end", total=len(rows))
            report("served_query", rows=len(rows))
        elif message.get("type") == "play_track":
            if message.get("track_id") == arguments.track_id:
                await serve_file(channel, arguments.track_id, arguments.file)
            else:
                channel.send(type="error", message="Track not found.")


async def main(arguments):
    async with websockets.connect(arguments.url, max_size=1024 * 1024) as socket:
        signalling = Signalling(socket, Identity(arguments.uuid))
        peer_uuid, token = await pair(signalling, arguments)
        connection = new_connection()
        try:
            role = run_listener if arguments.role == "listener" else run_host
            await role(signalling, connection, peer_uuid, token, arguments)
        finally:
            await connection.close()
    report("done")


def parse_arguments():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--url", required=True, help="the signalling server, ws://127.0.0.1:…")
    parser.add_argument("--uuid", required=True, help="this device's UUID")
    parser.add_argument("--name", default="aiortc peer")
    parser.add_argument("--code", required=True, help="the pairing code the other side shows")
    parser.add_argument("--role", choices=("listener", "host"), required=True)
    parser.add_argument("--track-id", type=int, required=True)
    parser.add_argument("--rows", type=int, default=0, help="host: rows a query returns")
    parser.add_argument("--offset", type=int, default=0,
                        help="listener: where the second play of the track starts")
    parser.add_argument("--file", help="host: the file play_track sends")
    arguments = parser.parse_args()
    if not arguments.url.startswith(f"ws://{LOOPBACK}:"):
        parser.error(f"the signalling server must be on {LOOPBACK}")
    if arguments.role == "host" and not arguments.file:
        parser.error("a host needs --file")
    return arguments


if __name__ == "__main__":
    try:
        asyncio.run(main(parse_arguments()))
    except Exception as failure:  # reported to the test, which shows stderr too
        report("failed", message=f"{type(failure).__name__}: {failure}")
        raise
