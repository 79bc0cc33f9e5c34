// The page's side of the bridge to the program, run before any script of the
// page. It offers
//   window.quorvel.call(name, args) -> Promise of the result; rejects with an
//     Error whose message is the program's error text
//   window.quorvel.on(event, listener) -> function that removes the listener
// In browser mode it also delivers 'program-connection' (false when the
// socket to the program dropped, true when it came back).
// Events that arrive while nobody listens for them are kept and handed to the
// first listener of their name.
(() => {
  if (window.quorvel) return;
  const listeners = new Map();
  const waiting = new Map();

  function deliver(name, payload) {
    const set = listeners.get(name);
    if (!set || set.size === 0) {
      if (!waiting.has(name)) waiting.set(name, []);
      waiting.get(name).push(payload);
      return;
    }
    for (const fn of [...set]) {
      try { fn(payload); } catch (e) { console.error(e); }
    }
  }

  function on(name, fn) {
    if (!listeners.has(name)) listeners.set(name, new Set());
    listeners.get(name).add(fn);
    const kept = waiting.get(name);
    if (kept) {
      waiting.delete(name);
      for (const payload of kept) deliver(name, payload);
    }
    return () => listeners.get(name).delete(fn);
  }

  function decode(text) {
    return text === undefined || text === null || text === '' ? null : JSON.parse(text);
  }

  function windowTransport(handler) {
    return {
      call(name, args) {
        return handler.postMessage(JSON.stringify({ name, args })).then(decode, (e) => {
          throw new Error(typeof e === 'string' ? e : (e && e.message) || String(e));
        });
      },
    };
  }

  // Browser mode: one WebSocket to the program, reopened when it drops.
  function socketTransport() {
    const token = new URLSearchParams(location.search).get('token') || '';
    const pending = new Map();
    const outbox = [];
    let socket = null;
    let nextId = 1;
    let dropped = false;

    function open() {
      const url = (location.protocol === 'https:' ? 'wss://' : 'ws://') + location.host +
        '/__quorvel/bridge?token=' + encodeURIComponent(token);
      socket = new WebSocket(url);
      socket.onopen = () => {
        if (dropped) deliver('program-connection', true);
        dropped = false;
        while (outbox.length) socket.send(outbox.shift());
      };
      socket.onmessage = (m) => {
        const msg = JSON.parse(m.data);
        if (msg.type === 'event') {
          deliver(msg.name, msg.payload);
        } else if (msg.type === 'result') {
          const p = pending.get(msg.id);
          if (!p) return;
          pending.delete(msg.id);
          if (msg.ok) p.resolve(decode(msg.value)); else p.reject(new Error(msg.error));
        }
      };
      socket.onclose = () => {
        for (const p of pending.values()) p.reject(new Error('与程序的连接已断开'));
        pending.clear();
        if (!dropped) deliver('program-connection', false);
        dropped = true;
        setTimeout(open, 1000);
      };
    }
    open();

    return {
      call(name, args) {
        const id = nextId++;
        const text = JSON.stringify({ type: 'call', id, name, args });
        return new Promise((resolve, reject) => {
          pending.set(id, { resolve, reject });
          if (socket.readyState === WebSocket.OPEN) socket.send(text); else outbox.push(text);
        });
      },
    };
  }

  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.quorvel;
  const transport = handler ? windowTransport(handler) : socketTransport();

  Object.defineProperty(window, 'quorvel', {
    value: Object.freeze({
      call: (name, args) => transport.call(String(name), Array.isArray(args) ? args : []),
      on,
    }),
  });
  // The window shell delivers events through this entry point.
  Object.defineProperty(window, '__quorvelDeliver', { value: deliver });
  if (handler) window.webkit.messageHandlers.quorvelReady.postMessage('ready');
})();
