// Drives a running `compctl view` with the Foxglove WebSocket protocol's own
// client: node protocol_test.js WS_URL TOPIC... (the topics the hosts must
// show; the first two are subscribed, one per client). Exits 0 when every
// check held, else prints the failed check and exits 1.
"use strict";
const { FoxgloveClient } = require("@foxglove/ws-protocol");
const { WebSocket } = require("ws");

const [url, ...topics] = process.argv.slice(2);
const decoder = new TextDecoder();

function fail(why) {
  console.error("view protocol test: " + why);
  process.exit(1);
}
setTimeout(() => fail("did not finish within 60 s"), 60000).unref();

function check(condition, why) {
  if (!condition) fail(why);
}

// A client that records what the server told it.
function open(name) {
  const client = new FoxgloveClient({
    ws: new WebSocket(url, [FoxgloveClient.SUPPORTED_SUBPROTOCOL]),
  });
  const state = { client, name, channels: new Map(), serverInfo: null, messages: [] };
  client.on("error", (e) => fail(`${name}: ${e.message}`));
  client.on("serverInfo", (info) => (state.serverInfo = info));
  client.on("advertise", (list) => list.forEach((c) => state.channels.set(c.id, c)));
  client.on("unadvertise", (ids) => ids.forEach((id) => state.channels.delete(id)));
  client.on("status", (s) => fail(`${name}: status from the server: ${s.message}`));
  client.on("message", (m) => state.messages.push({ ...m, at: Date.now() }));
  return state;
}

async function until(what, condition, seconds = 15) {
  const deadline = Date.now() + seconds * 1000;
  while (!condition()) {
    if (Date.now() > deadline) fail("timed out waiting for " + what);
    await new Promise((r) => setTimeout(r, 20));
  }
}

function channelOf(state, topic) {
  return [...state.channels.values()].find((c) => c.topic === topic);
}

// The message must match the channel's advertised JSON schema (the parts it
// states: types, required fields, bounds, a fixed length).
function checkAgainstSchema(value, schema, path) {
  switch (schema.type) {
    case "object":
      check(typeof value === "object" && value !== null && !Array.isArray(value), `${path} is not an object`);
      for (const key of schema.required ?? []) check(key in value, `${path}.${key} is missing`);
      for (const [key, sub] of Object.entries(schema.properties ?? {}))
        if (key in value) checkAgainstSchema(value[key], sub, `${path}.${key}`);
      return;
    case "array":
      check(Array.isArray(value), `${path} is not an array`);
      if (schema.minItems !== undefined) check(value.length >= schema.minItems, `${path} is too short`);
      if (schema.maxItems !== undefined) check(value.length <= schema.maxItems, `${path} is too long`);
      value.forEach((v, i) => checkAgainstSchema(v, schema.items, `${path}[${i}]`));
      return;
    case "integer":
    case "number":
      check(typeof value === "number", `${path} is not a number`);
      if (schema.type === "integer") check(Number.isInteger(value), `${path} is not an integer`);
      if (schema.minimum !== undefined) check(value >= schema.minimum, `${path} is below its minimum`);
      if (schema.maximum !== undefined) check(value <= schema.maximum, `${path} is above its maximum`);
      return;
    default:
      fail(`${path}: unexpected schema type ${schema.type}`);
  }
}

// Samples of one subscription: JSON as the schema says, the frame's
// timestamp is the header's stamp, stamps and sequence numbers increase.
function checkMessages(state, channel, subscription, messages) {
  const schema = JSON.parse(channel.schema);
  check(channel.encoding === "json", `${channel.topic}: encoding ${channel.encoding}`);
  let last = null;
  for (const m of messages) {
    check(m.subscriptionId === subscription, `${state.name}: a message of subscription ${m.subscriptionId}`);
    const body = JSON.parse(decoder.decode(m.data));
    checkAgainstSchema(body, schema, channel.topic);
    const stamp = BigInt(body.header.stamp.sec) * 1000000000n + BigInt(body.header.stamp.nsec);
    check(stamp === m.timestamp, `${channel.topic}: frame timestamp ${m.timestamp} is not the stamp ${stamp}`);
    if (last) {
      check(stamp > last.stamp, `${channel.topic}: stamps do not increase`);
      check(body.header.seq > last.seq, `${channel.topic}: sequence numbers do not increase`);
    }
    last = { stamp, seq: body.header.seq };
  }
}

async function main() {
  check(url && topics.length >= 2, "usage: protocol_test.js WS_URL TOPIC TOPIC...");
  const a = open("client A");
  await until("serverInfo and the topics advertised", () =>
    a.serverInfo && topics.every((t) => channelOf(a, t)));
  check(a.serverInfo.name.length > 0, "serverInfo has no name");

  // A second client at the same time, subscribed to another port.
  const b = open("client B");
  await until("client B's advertise", () => topics.every((t) => channelOf(b, t)));
  check(channelOf(a, topics[0]).id === channelOf(b, topics[0]).id, "the clients see other ids");

  const aChannel = channelOf(a, topics[0]);
  const bChannel = channelOf(b, topics[1]);
  const aSub = a.client.subscribe(aChannel.id);
  const bSub = b.client.subscribe(bChannel.id);
  await until("20 samples on each client", () => a.messages.length >= 20 && b.messages.length >= 20);
  checkMessages(a, aChannel, aSub, a.messages);
  checkMessages(b, bChannel, bSub, b.messages);

  // Unsubscribed: nothing more after what was already on its way.
  a.client.unsubscribe(aSub);
  const unsubscribedAt = Date.now();
  await new Promise((r) => setTimeout(r, 1000));
  const late = a.messages.filter((m) => m.at > unsubscribedAt + 300);
  check(late.length === 0, `client A got ${late.length} samples after unsubscribing`);
  const bBefore = b.messages.length;
  await until("client B's samples going on", () => b.messages.length >= bBefore + 10);
  checkMessages(b, bChannel, bSub, b.messages);

  // The same channel again under a new subscription id works.
  const again = a.client.subscribe(aChannel.id);
  const from = a.messages.length;
  await until("samples after subscribing again", () => a.messages.length >= from + 5);
  checkMessages(a, aChannel, again, a.messages.slice(from));

  a.client.close();
  b.client.close();
  console.log(`view protocol test: ${topics.length} topics advertised, ${a.messages.length} + ${b.messages.length} samples checked`);
  process.exit(0);
}

main().catch((e) => fail(e.stack || String(e)));
