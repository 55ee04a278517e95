// A client of the server's Foxglove WebSocket protocol: keeps the advertised
// channels, subscribes a topic while someone listens to it (again when its
// channel is advertised anew) and hands each message to its listeners as
// (stampSeconds, data), the stamp being the sample's measurement time.
const SUBPROTOCOL = "foxglove.websocket.v1";

export class FoxgloveClient {
  constructor(url) {
    this.url = url;
    this.channels = new Map(); // id -> channel
    this.listeners = new Map(); // topic -> Set of callbacks
    this.subscriptions = new Map(); // subscription id -> topic
    this.subscribed = new Map(); // topic -> subscription id
    this.nextId = 1;
    this.onChannels = () => {};
    this.connect();
  }

  connect() {
    this.ws = new WebSocket(this.url, [SUBPROTOCOL]);
    this.ws.binaryType = "arraybuffer";
    this.ws.onmessage = (event) => this.receive(event.data);
    this.ws.onclose = () => {
      this.channels.clear();
      this.subscriptions.clear();
      this.subscribed.clear();
      this.onChannels();
      setTimeout(() => this.connect(), 1000);
    };
  }

  topics() {
    return [...this.channels.values()].map((c) => c.topic).sort();
  }

  channelOf(topic) {
    for (const c of this.channels.values()) if (c.topic === topic) return c;
    return null;
  }

  listen(topic, callback) {
    if (!this.listeners.has(topic)) this.listeners.set(topic, new Set());
    this.listeners.get(topic).add(callback);
    this.subscribe(topic);
    return () => {
      const set = this.listeners.get(topic);
      set.delete(callback);
      if (set.size === 0) {
        this.listeners.delete(topic);
        this.unsubscribe(topic);
      }
    };
  }

  subscribe(topic) {
    const channel = this.channelOf(topic);
    if (!channel || this.subscribed.has(topic) || this.ws.readyState !== WebSocket.OPEN) return;
    const id = this.nextId++;
    this.subscribed.set(topic, id);
    this.subscriptions.set(id, topic);
    this.send({ op: "subscribe", subscriptions: [{ id, channelId: channel.id }] });
  }

  unsubscribe(topic) {
    const id = this.subscribed.get(topic);
    if (id === undefined) return;
    this.subscribed.delete(topic);
    this.subscriptions.delete(id);
    if (this.ws.readyState === WebSocket.OPEN)
      this.send({ op: "unsubscribe", subscriptionIds: [id] });
  }

  send(message) {
    this.ws.send(JSON.stringify(message));
  }

  receive(data) {
    if (typeof data !== "string") return this.receiveBinary(data);
    const message = JSON.parse(data);
    if (message.op === "advertise") {
      for (const c of message.channels) this.channels.set(c.id, c);
      for (const topic of this.listeners.keys()) this.subscribe(topic);
      this.onChannels();
    } else if (message.op === "unadvertise") {
      for (const id of message.channelIds) {
        const channel = this.channels.get(id);
        this.channels.delete(id);
        if (channel) {
          const sub = this.subscribed.get(channel.topic);
          this.subscribed.delete(channel.topic);
          this.subscriptions.delete(sub);
        }
      }
      this.onChannels();
    }
  }

  receiveBinary(buffer) {
    const view = new DataView(buffer);
    if (view.getUint8(0) !== 1) return;
    const topic = this.subscriptions.get(view.getUint32(1, true));
    if (topic === undefined) return;
    const message = JSON.parse(new TextDecoder().decode(new Uint8Array(buffer, 13)));
    const stamp = message.header.stamp.sec + message.header.stamp.nsec * 1e-9;
    for (const callback of this.listeners.get(topic) || []) callback(stamp, message.data);
  }
}
