// The page's calls and events over one WebSocket on 127.0.0.1, standing in
// for the desktop shell's message channel: a call is one small message each
// way, with no request set-up per call as an HTTP request has.
//
// Page to bench: {id, cmd, args}. Bench to page: {id, resolve} or
// {id, reject}, and {event, payload} for the core's events.
import { createHash } from "node:crypto";
import { createServer } from "node:http";

const GUID = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

function frame(text) {
  const body = Buffer.from(text, "utf8");
  const n = body.length;
  let head;
  if (n < 126) {
    head = Buffer.from([0x81, n]);
  } else if (n < 65536) {
    head = Buffer.from([0x81, 126, 0, 0]);
    head.writeUInt16BE(n, 2);
  } else {
    head = Buffer.from([0x81, 127, 0, 0, 0, 0, 0, 0, 0, 0]);
    head.writeBigUInt64BE(BigInt(n), 2);
  }
  return Buffer.concat([head, body]);
}

// Reads the client's frames (always masked) from a growing buffer; returns
// the complete ones and what is left.
function readFrames(buffer) {
  const out = [];
  let at = 0;
  for (;;) {
    if (buffer.length - at < 2) break;
    const opcode = buffer[at] & 0x0f;
    let length = buffer[at + 1] & 0x7f;
    let offset = at + 2;
    if (length === 126) {
      if (buffer.length - at < 4) break;
      length = buffer.readUInt16BE(at + 2);
      offset = at + 4;
    } else if (length === 127) {
      if (buffer.length - at < 10) break;
      length = Number(buffer.readBigUInt64BE(at + 2));
      offset = at + 10;
    }
    if (buffer.length < offset + 4 + length) break;
    const mask = buffer.subarray(offset, offset + 4);
    const payload = Buffer.from(buffer.subarray(offset + 4, offset + 4 + length));
    for (let i = 0; i < payload.length; i++) payload[i] ^= mask[i & 3];
    out.push({ opcode, payload });
    at = offset + 4 + length;
  }
  return { frames: out, rest: buffer.subarray(at) };
}

// `call(cmd, args)` answers with the core's message ({resolve} or {reject}).
export async function serveCoreSocket(call) {
  const sockets = new Set();
  const server = createServer((_req, res) => {
    res.writeHead(404);
    res.end();
  });
  server.on("upgrade", (req, socket) => {
    const key = req.headers["sec-websocket-key"];
    const accept = createHash("sha1").update(`${key}${GUID}`).digest("base64");
    socket.write(`HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: ${accept}\r\n\r\n`);
    socket.setNoDelay(true);
    sockets.add(socket);
    let pending = Buffer.alloc(0);
    socket.on("data", (data) => {
      const { frames, rest } = readFrames(Buffer.concat([pending, data]));
      pending = rest;
      for (const { opcode, payload } of frames) {
        if (opcode === 8) {
          socket.end();
          return;
        }
        if (opcode !== 1) continue;
        const { id, cmd, args } = JSON.parse(payload.toString("utf8"));
        call(cmd, args).then(
          (msg) => {
            const answer = "reject" in msg ? { id, reject: msg.reject } : { id, resolve: msg.resolve ?? null };
            if (!socket.destroyed) socket.write(frame(JSON.stringify(answer)));
          },
          (error) => {
            if (!socket.destroyed) socket.write(frame(JSON.stringify({ id, reject: String(error) })));
          },
        );
      }
    });
    const drop = () => sockets.delete(socket);
    socket.on("close", drop);
    socket.on("error", drop);
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address();
  return {
    url: `ws://127.0.0.1:${port}`,
    // An event of the core, to every page connected.
    send(event, payload) {
      const data = frame(JSON.stringify({ event, payload }));
      for (const socket of sockets) if (!socket.destroyed) socket.write(data);
    },
    close: () =>
      new Promise((resolve) => {
        for (const socket of sockets) socket.destroy();
        server.close(resolve);
      }),
  };
}

// The page's side, run in the page before its own scripts: the shell's
// `__SHELL__` over the socket at `url`. It records when the first
// storage_list is asked and answered.
export function installSocketShell(url) {
  const socket = new WebSocket(url);
  const listeners = new Map();
  const waiting = new Map();
  const queued = [];
  let nextListener = 1;
  let nextCall = 1;
  socket.addEventListener("open", () => {
    for (const text of queued.splice(0)) socket.send(text);
  });
  socket.addEventListener("message", (message) => {
    const msg = JSON.parse(message.data);
    if (msg.event !== undefined) {
      for (const entry of listeners.values()) if (entry.event === msg.event) entry.handler({ event: msg.event, payload: msg.payload });
      return;
    }
    const done = waiting.get(msg.id);
    waiting.delete(msg.id);
    done?.(msg);
  });
  window.__SHELL_INTERNALS__ = {};
  window.__SHELL__ = {
    core: {
      invoke: (cmd, args) =>
        new Promise((resolve, reject) => {
          const id = nextCall++;
          if (cmd === "storage_list") window.__listAsked = window.__listAsked ?? performance.now();
          waiting.set(id, (msg) => {
            if (cmd === "storage_list") window.__listAnswered = performance.now();
            if ("reject" in msg) reject(msg.reject);
            else resolve(msg.resolve);
          });
          const text = JSON.stringify({ id, cmd, args: args ?? {} });
          if (socket.readyState === WebSocket.OPEN) socket.send(text);
          else queued.push(text);
        }),
    },
    event: {
      listen: async (event, handler) => {
        const id = nextListener++;
        listeners.set(id, { event, handler });
        return () => listeners.delete(id);
      },
    },
  };
}
