// Keeps a Foxglove WebSocket protocol client subscribed to the given topics of
// a running `compctl view`, for a benchmark: node protocol_open.js WS_URL
// TOPIC... Prints "receiving" once every topic has delivered samples; exits on
// SIGTERM or SIGINT.
"use strict";
const { FoxgloveClient } = require("@foxglove/ws-protocol");
const { WebSocket } = require("ws");

const [url, ...topics] = process.argv.slice(2);
const received = new Map(topics.map((t) => [t, 0]));
const topicOf = new Map(); // subscription id -> topic
let said = false;

const client = new FoxgloveClient({ ws: new WebSocket(url, [FoxgloveClient.SUPPORTED_SUBPROTOCOL]) });
client.on("error", (e) => {
  console.error("protocol_open: " + e.message);
  process.exit(1);
});
client.on("advertise", (channels) => {
  for (const c of channels) {
    if (!received.has(c.topic) || [...topicOf.values()].includes(c.topic)) continue;
    topicOf.set(client.subscribe(c.id), c.topic);
  }
});
client.on("message", ({ subscriptionId }) => {
  const topic = topicOf.get(subscriptionId);
  received.set(topic, received.get(topic) + 1);
  if (!said && [...received.values()].every((n) => n > 10)) {
    said = true;
    console.log("receiving");
  }
});
for (const signal of ["SIGTERM", "SIGINT"]) process.on(signal, () => process.exit(0));
