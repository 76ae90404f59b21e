#pragma once
// The script injected at document start into pages of our own origin. It defines the shell's
// global (`__mvShell`: invoke, listen, emit) over one WebKit script-message channel whose
// replies are envelopes in JSON text, so a failed command rejects with its plain text and a
// result keeps its key order; every failure is a rejection, never a throw. And the delivery
// function the native side calls with an event's name and its payload as JSON text.
namespace mv::shell {

inline constexpr const char BRIDGE_CHANNEL[] = "mvpet";

inline constexpr const char BRIDGE_SCRIPT[] = R"JS((() => {
  'use strict';
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.mvpet;
  if (!channel) return;
  // The reply is the envelope as JSON text, parsed here so its members keep their order.
  const post = async (message) => {
    const text = await channel.postMessage(message);
    const reply = typeof text === 'string' ? JSON.parse(text) : null;
    if (reply && reply.ok === true) return reply.value === undefined ? null : reply.value;
    throw (reply && typeof reply.error === 'string') ? reply.error : 'no reply from the program';
  };
  // Arguments that cannot be written as JSON (cyclic, too deep, a BigInt) reject like every
  // other failure, with a plain string, instead of throwing at the caller.
  const encode = (what, value) => {
    try {
      return JSON.stringify(value);
    } catch (e) {
      throw `invalid ${what}: cannot be sent as JSON (${e && e.message ? e.message : e})`;
    }
  };
  const handlers = new Map();
  const shell = Object.freeze({
    async invoke(cmd, args) {
      const name = String(cmd);
      return post({ kind: 'invoke', cmd: name, args: encode(`args for command \`${name}\``, args === undefined ? {} : args) });
    },
    async listen(event, handler) {
      const name = String(event);
      const id = await post({ kind: 'shell', cmd: 'event|listen', args: JSON.stringify({ event: name }) });
      handlers.set(id, { event: name, handler });
      return () => {
        handlers.delete(id);
        return post({ kind: 'shell', cmd: 'event|unlisten', args: JSON.stringify({ event: name, id }) });
      };
    },
    async emit(event, payload) {
      const name = String(event);
      const text = encode(`payload of event \`${name}\``, payload === undefined ? null : payload);
      return post({ kind: 'shell', cmd: 'event|emit', args: JSON.stringify({ event: name, payload: text }) });
    },
  });
  const deliver = (event, payloadText) => {
    const payload = JSON.parse(payloadText);
    for (const entry of [...handlers.values()]) {
      if (entry.event !== event) continue;
      try { entry.handler({ event, payload }); } catch (e) { console.error(e); }
    }
  };
  Object.defineProperty(window, '__mvShell', { value: shell });
  Object.defineProperty(window, '__mvShellDeliver', { value: deliver });
})();)JS";

}  // namespace mv::shell
