// Reads a recording our writer made with @mcap/core's indexed reader, as
// viewers do (seeking by the chunk and message indexes), and checks types,
// stamps, values, counts, the events channel and the totals.
//   node check_recording.mjs WRITER_PROGRAM FILE
// The values are computed here as the writer computes them, so they compare
// exactly.
import { execFileSync } from "node:child_process";
import { existsSync } from "node:fs";
import { open } from "node:fs/promises";
import { fileURLToPath } from "node:url";
import assert from "node:assert/strict";

const here = fileURLToPath(new URL(".", import.meta.url));
if (!existsSync(`${here}node_modules/@mcap/core`)) {
  console.error(`check_recording: ${here}node_modules is missing: run \`npm ci\` in ${here} (./run test does)`);
  process.exit(1);
}
const { McapIndexedReader } = await import("@mcap/core");
const { decompress } = await import("fzstd");

const [writer, path] = process.argv.slice(2);
execFileSync(writer, [path], { stdio: "inherit" });

const T0 = 1700000000000000000n;
const STEP = 10000000n;
const RECEIPT_DELAY = 2000000n;
const N = 6000;

const handle = await open(path, "r");
try {
  const readable = {
    size: async () => BigInt((await handle.stat()).size),
    read: async (offset, size) => {
      const buf = new Uint8Array(Number(size));
      const { bytesRead } = await handle.read(buf, 0, buf.length, Number(offset));
      assert.equal(bytesRead, buf.length, "short read");
      return buf;
    },
  };
  const reader = await McapIndexedReader.Initialize({
    readable,
    decompressHandlers: { zstd: (data, size) => decompress(data, new Uint8Array(Number(size))) },
  });

  // Channels, schemas and counts from the summary.
  const byTopic = new Map([...reader.channelsById.values()].map((c) => [c.topic, c]));
  const expected = {
    "kelda0.frame": { type: "TimedDoubleSeq", length: 12 },
    "halmir0.q": { type: "TimedDoubleSeq", length: 7 },
    "sorvat0.count": { type: "TimedLong", length: 1 },
  };
  for (const [topic, want] of Object.entries(expected)) {
    const channel = byTopic.get(topic);
    assert.ok(channel, `no channel ${topic}`);
    assert.equal(channel.messageEncoding, "json");
    assert.equal(channel.metadata.get("length"), String(want.length));
    assert.match(channel.metadata.get("host"), /^corbaloc::127\.0\.0\.1:281\d$/);
    const schema = reader.schemasById.get(channel.schemaId);
    assert.equal(schema.name, want.type);
    assert.equal(schema.encoding, "jsonschema");
    const jsonSchema = JSON.parse(new TextDecoder().decode(schema.data));
    if (want.type === "TimedDoubleSeq") {
      assert.equal(jsonSchema.properties.data.minItems, want.length);
      assert.equal(jsonSchema.properties.data.maxItems, want.length);
    }
    assert.equal(reader.statistics.channelMessageCounts.get(channel.id), BigInt(N), topic);
  }
  const events = byTopic.get("recording.events");
  assert.ok(events, "no events channel");
  assert.equal(reader.statistics.messageCount, BigInt(3 * N + 3));
  assert.ok(reader.chunkIndexes.length > 1, "the file should hold several chunks");

  // One topic within a time range: the reader seeks by the indexes.
  const first = 1000, last = 1999;
  const frames = [];
  for await (const m of reader.readMessages({
    topics: ["kelda0.frame"],
    startTime: T0 + BigInt(first) * STEP + RECEIPT_DELAY,
    endTime: T0 + BigInt(last) * STEP + RECEIPT_DELAY,
    validateCrcs: true,
  })) {
    frames.push(m);
  }
  assert.equal(frames.length, last - first + 1, "messages in the time range");
  frames.forEach((m, n) => {
    const i = first + n;
    const stamp = T0 + BigInt(i) * STEP;
    assert.equal(m.channelId, byTopic.get("kelda0.frame").id);
    assert.equal(m.publishTime, stamp);
    assert.equal(m.logTime, stamp + RECEIPT_DELAY);
    assert.equal(m.sequence, (5000000000 + i) % 2 ** 32);
    const json = JSON.parse(new TextDecoder().decode(m.data));
    assert.equal(json.header.stamp.sec, Number(stamp / 1000000000n));
    assert.equal(json.header.stamp.nsec, Number(stamp % 1000000000n));
    assert.equal(json.header.seq, 5000000000 + i);
    assert.equal(json.data.length, 12);
    json.data.forEach((v, k) => assert.equal(v, i * 0.001 + k / 7.0, `frame ${i} value ${k}`));
  });

  // Every sample of the other two streams.
  let count = 0;
  for await (const m of reader.readMessages({ topics: ["sorvat0.count", "halmir0.q"] })) {
    const json = JSON.parse(new TextDecoder().decode(m.data));
    const i = json.header.seq - 5000000000;
    if (m.channelId === byTopic.get("sorvat0.count").id) {
      assert.equal(json.data, i, "a TimedLong is one integer");
    } else {
      assert.deepEqual(json.data, Array.from({ length: 7 }, (_, k) => (i + k) / 3.0));
    }
    ++count;
  }
  assert.equal(count, 2 * N);

  const kinds = [];
  for await (const m of reader.readMessages({ topics: ["recording.events"] })) {
    const e = JSON.parse(new TextDecoder().decode(m.data));
    kinds.push(`${e.topic} ${e.kind} ${e.count}`);
    assert.equal(BigInt(e.time.sec) * 1000000000n + BigInt(e.time.nsec), m.logTime);
  }
  assert.deepEqual(kinds, ["kelda0.frame dropped 3", "halmir0.q host silent 0", "halmir0.q host back 0"]);

  // The totals the writer left at close.
  const metadata = [];
  for await (const m of reader.readMetadata({ name: "recording" })) metadata.push(m);
  assert.equal(metadata.length, 1, "one recording metadata record");
  const totals = metadata[0].metadata;
  assert.ok(BigInt(totals.get("start_ns")) <= BigInt(totals.get("end_ns")));
  const frame = JSON.parse(totals.get("kelda0.frame"));
  assert.deepEqual([frame.samples, frame.dropped, frame.gaps], [N, 3, 0]);
  const q = JSON.parse(totals.get("halmir0.q"));
  assert.deepEqual([q.samples, q.dropped, q.gaps], [N, 0, 1]);
  assert.equal(BigInt(JSON.parse(totals.get("sorvat0.count").replace(/(\d{16,})/g, '"$1"')).first_stamp_ns), T0);
  console.log(`check_recording: ${path} reads as written (${reader.chunkIndexes.length} chunks)`);
} finally {
  await handle.close();
}
