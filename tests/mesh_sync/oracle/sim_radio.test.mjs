// The simulated radio (vantorel-simradio) checked by two independent MeshCore implementations:
// meshcore.js talks to it as an app over TCP, meshcore-decoder decrypts the packets it puts on
// the air. Run by tests/mesh_sync/test_sim_radio_oracle.cpp with VANTOREL_BIN set.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { createHash } from "node:crypto";
import { createInterface } from "node:readline";
import path from "node:path";
import { TCPConnection, Constants } from "@liamcottle/meshcore.js";
import decoder from "@michaelhart/meshcore-decoder";

const { MeshCoreDecoder, ChannelCrypto } = decoder;

const PUBLIC_SECRET = "8b3387e9c5cdea6ac9e5edbaa115cd72";
const HASHTAG = "#oracle";
const HASHTAG_SECRET = createHash("sha256").update(HASHTAG).digest("hex").slice(0, 32);
const DEADLINE_MS = 15000;

let sim;
const lines = [];
const lineWaiters = [];
let radio1, radio2;
const framesFrom1 = { tx: [], rx: [] };
const framesFrom2 = { rx: [] };
const relayLogs = [];

function within(promise, ms, what) {
  let timer;
  const timeout = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`${what}: nothing within ${ms} ms`)), ms);
  });
  return Promise.race([promise, timeout]).finally(() => clearTimeout(timer));
}

// The first line the simulator printed (or prints later) that `match` accepts.
function waitForLine(match, what) {
  const seen = lines.find(match);
  if (seen) return Promise.resolve(seen);
  return within(new Promise((resolve) => lineWaiters.push({ match, resolve })), DEADLINE_MS, what);
}

function hex(bytes) {
  return Buffer.from(bytes).toString("hex");
}

function portOf(name) {
  const line = lines.find((l) => l.startsWith(`radio ${name} `));
  return Number(line.split(" ")[3].split(":")[1]);
}

async function connect(name, frames) {
  const connection = new TCPConnection("127.0.0.1", portOf(name));
  if (frames.tx) connection.on("tx", (b) => frames.tx.push(hex(b)));
  connection.on("rx", (b) => frames.rx.push(hex(b)));
  const connected = new Promise((resolve) => connection.on("connected", resolve));
  await connection.connect();
  await within(connected, DEADLINE_MS, `meshcore.js connecting to ${name}`);
  return connection;
}

function packetsFrom(sender) {
  return lines.filter((l) => l.startsWith(`packet ${sender} `)).map((l) => l.split(" ")[2]);
}

function decode(packetHex, secret) {
  const keyStore = MeshCoreDecoder.createKeyStore({ channelSecrets: [secret] });
  return MeshCoreDecoder.decode(packetHex, { keyStore });
}

before(async () => {
  const bin = process.env.VANTOREL_BIN;
  assert.ok(bin, "VANTOREL_BIN names the folder of vantorel-simradio");
  sim = spawn(
    path.join(bin, "vantorel-simradio"),
    ["--radios", "2", "--repeaters", "1", "--print-packets", "--channel", `1:${HASHTAG}`],
    { stdio: ["pipe", "pipe", "inherit"] },
  );
  createInterface({ input: sim.stdout }).on("line", (line) => {
    lines.push(line);
    for (const w of lineWaiters.filter((w) => w.match(line))) {
      lineWaiters.splice(lineWaiters.indexOf(w), 1);
      w.resolve(line);
    }
  });
  await waitForLine((l) => l === "ready", "the simulator starting");
});

after(async () => {
  radio1?.close();
  radio2?.close();
  if (!sim) return;
  const exited = new Promise((resolve) => sim.once("exit", (code) => resolve(code)));
  sim.stdin.end();
  assert.equal(await within(exited, DEADLINE_MS, "the simulator ending at stdin's end"), 0);
});

test("meshcore.js connects after DEVICE_QUERY version 1 and its DEVICE_INFO", async () => {
  radio1 = await connect("Radio1", framesFrom1);
  assert.equal(framesFrom1.tx[0], "1601");
  const info = framesFrom1.rx.find((f) => f.startsWith("0d"));
  assert.ok(info, "DEVICE_INFO received");
  assert.equal(info.length, 82 * 2);
  assert.equal(info.slice(6, 8), "28", "40 channel slots");
  assert.equal(Buffer.from(info.slice(120, 160), "hex").toString().replace(/\0+$/, ""), "v1.17.1");
});

test("getChannels lists every slot and stops at the error past the last one", async () => {
  const channels = await within(radio1.getChannels(), DEADLINE_MS, "getChannels");
  assert.equal(channels.length, 40);
  assert.deepEqual(
    channels.slice(0, 2).map((c) => [c.channelIdx, c.name, hex(c.secret)]),
    [
      [0, "Public", PUBLIC_SECRET],
      [1, HASHTAG, HASHTAG_SECRET],
    ],
  );
  for (const c of channels.slice(2)) {
    assert.equal(c.name, "", `slot ${c.channelIdx} is empty`);
    assert.equal(hex(c.secret), "00".repeat(16));
  }
  assert.equal(framesFrom1.tx.at(-1), "1f28");
  assert.equal(framesFrom1.rx.at(-1), "0102", "ERR NOT_FOUND past slot 39");
});

const HASHTAG_TEXT = "bib 42 in at 10:04 \u2713";

test("a channel text goes on the air as a packet the decoder reads back", async () => {
  radio1.on(Constants.PushCodes.LogRxData, (e) => relayLogs.push(hex(e.raw)));
  await within(radio1.sendChannelTextMessage(1, HASHTAG_TEXT), DEADLINE_MS, "sending a text");
  await waitForLine((l) => l.startsWith("packet Radio1 "), "the packet of Radio1");
  const sent = packetsFrom("Radio1");
  assert.equal(sent.length, 1);
  const packet = decode(sent[0], HASHTAG_SECRET);
  assert.equal(packet.isValid, true);
  assert.equal(packet.routeType, 1, "flood");
  assert.equal(packet.payloadType, 5, "group text");
  assert.equal(packet.pathLength, 0);
  const body = packet.payload.decoded;
  assert.equal(
    body.channelHash.toLowerCase(),
    ChannelCrypto.calculateChannelHash(HASHTAG_SECRET).toLowerCase(),
  );
  assert.equal(
    body.channelHash.toLowerCase(),
    createHash("sha256").update(Buffer.from(HASHTAG_SECRET, "hex")).digest("hex").slice(0, 2),
  );
  assert.equal(body.decrypted.sender, "Radio1");
  assert.equal(body.decrypted.message, HASHTAG_TEXT);
  assert.ok(Math.abs(body.decrypted.timestamp - Date.now() / 1000) < 120);
});

test("the repeater relays it once with its hash in the path, and the sender logs the echo", async () => {
  const hashLine = lines.find((l) => l.startsWith("repeater Repeater1 "));
  const repeaterHash = hashLine.split(" ")[3];
  await waitForLine((l) => l.startsWith("packet Repeater1 "), "the repeater's relay");
  const relayed = packetsFrom("Repeater1");
  assert.equal(relayed.length, 1);
  const packet = decode(relayed[0], HASHTAG_SECRET);
  assert.equal(packet.pathLength, 1);
  assert.deepEqual(packet.path, [repeaterHash.toUpperCase()]);
  assert.equal(packet.payload.decoded.decrypted.sender, "Radio1");
  assert.equal(packet.payload.decoded.decrypted.message, HASHTAG_TEXT);
  // Same payload as the original, one hop added.
  assert.equal(relayed[0], "1501" + repeaterHash + packetsFrom("Radio1")[0].slice(4));
  await within(
    (async () => {
      while (!relayLogs.includes(relayed[0])) await new Promise((r) => setTimeout(r, 20));
    })(),
    DEADLINE_MS,
    "the echo in Radio1's receive log",
  );
  assert.ok(!relayLogs.includes(packetsFrom("Radio1")[0]), "its own transmission is not logged");
});

// Queued before radio 2's app connected: the radio builds the frame when the packet arrives.
test("radio 2 hands a message queued while no app was connected over once", async () => {
  radio2 = await connect("Radio2", framesFrom2);
  const first = await within(radio2.syncNextMessage(), DEADLINE_MS, "syncNextMessage");
  assert.ok(first?.channelMessage, "a channel message is waiting");
  const m = first.channelMessage;
  assert.equal(m.channelIdx, 1);
  assert.equal(m.pathLen, 0, "heard straight from Radio1 before the relay");
  assert.equal(m.txtType, 0);
  assert.equal(m.text, `Radio1: ${HASHTAG_TEXT}`);
  assert.ok(framesFrom2.rx.some((f) => f.startsWith("0801")), "CHANNEL_MSG_RECV 0x08, slot 1");
  // The relay is the same packet: no second message.
  assert.equal(await within(radio2.syncNextMessage(), DEADLINE_MS, "second sync"), null);
  assert.equal(framesFrom2.rx.at(-1), "0a");
});

test("a Public text reaches a version 1 app with MSG_WAITING as a legacy frame", async () => {
  const text = "CP 3 \u00fcber \u2713 ok";
  const waiting = new Promise((resolve) => radio2.once(Constants.PushCodes.MsgWaiting, resolve));
  await within(radio1.sendChannelTextMessage(0, text), DEADLINE_MS, "sending on Public");
  await within(waiting, DEADLINE_MS, "MSG_WAITING at Radio2");
  const { channelMessage } = await within(radio2.syncNextMessage(), DEADLINE_MS, "sync");
  assert.equal(channelMessage.channelIdx, 0);
  assert.equal(channelMessage.text, `Radio1: ${text}`);
  assert.ok(framesFrom2.rx.some((f) => f.startsWith("0800")), "CHANNEL_MSG_RECV 0x08, slot 0");
  assert.ok(!framesFrom2.rx.some((f) => f.startsWith("11")), "no V3 frame");
  const sent = packetsFrom("Radio1");
  assert.equal(sent.length, 2);
  const packet = decode(sent[1], PUBLIC_SECRET);
  assert.equal(packet.payload.decoded.channelHash, "11");
  assert.equal(packet.payload.decoded.decrypted.sender, "Radio1");
  assert.equal(packet.payload.decoded.decrypted.message, text);
  assert.equal(packet.payload.decoded.decrypted.timestamp, channelMessage.senderTimestamp);
});
