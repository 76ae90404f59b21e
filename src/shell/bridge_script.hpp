#pragma once
// The script injected at document start into pages of our own origin. It defines the shell's
// global (`__mvShell`: invoke, listen, emit) over one WebKit script-message channel whose
// replies are envelopes, so a failed command rejects with its plain text, and the delivery
// function the native side calls with an event's name and its payload as JSON text.
namespace mv::shell {

inline constexpr const char BRIDGE_CHANNEL[] = "mvpet";

inline constexpr const char BRIDGE_SCRIPT[] = R"JS((() => {
  'use strict';
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.mvpet;
  if (!channel) return;
  const post = async (message) => {
    const reply = await channel.postMessage(message);
    if (reply && reply.ok === true) return reply.value === undefined ? null : reply.value;
    throw (reply && typeof reply.error === 'string') ? reply.error : 'no reply from the program';
  };
  const handlers = new Map();
  const shell = Object.freeze({
    invoke(cmd, args) {
      return post({ kind: 'invoke', cmd: String(cmd), args: JSON.stringify(args === undefined ? {} : args) });
    },
    async listen(event, handler) {
      const id = await post({ kind: 'shell', cmd: 'event|listen', args: JSON.stringify({ event: String(event) }) });
      handlers.set(id, { event: String(event), handler });
      return () => {
        handlers.delete(id);
        return post({ kind: 'shell', cmd: 'event|unlisten', args: JSON.stringify({ event: String(event), id }) });
      };
    },
    emit(event, payload) {
      const text = JSON.stringify(payload === undefined ? null : payload);
      return post({ kind: 'shell', cmd: 'event|emit', args: JSON.stringify({ event: String(event), payload: text }) });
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
