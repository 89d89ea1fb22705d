// A stand-in for the desktop shell's script API: records every invoke and
// listen, answers from a table, and lets a test emit events.
(() => {
  const calls = [];
  const listeners = new Map();
  let nextId = 1;
  const fake = {
    calls,
    answers: {},
    listenDelayMs: 0,
    emit(event, payload) {
      for (const [, entry] of listeners) {
        if (entry.event !== event) continue;
        try {
          entry.handler({ event, id: entry.id, payload });
        } catch (e) {
          setTimeout(() => {
            throw e;
          });
        }
      }
    },
    listening(event) {
      return [...listeners.values()].filter((entry) => entry.event === event).length;
    },
  };
  const invoke = function (cmd, args) {
    calls.push({ cmd, args, argc: arguments.length, at: performance.now() });
    const answer = Object.prototype.hasOwnProperty.call(fake.answers, cmd) ? fake.answers[cmd] : null;
    if (answer && typeof answer === "object" && "reject" in answer) return Promise.reject(answer.reject);
    if (typeof answer === "function") return Promise.resolve().then(() => answer(args));
    return Promise.resolve(answer);
  };
  const listen = (event, handler) => {
    const id = nextId++;
    calls.push({ cmd: "plugin:event|listen", args: { event }, argc: 2, at: performance.now() });
    return new Promise((resolve) => {
      setTimeout(() => {
        listeners.set(id, { id, event, handler });
        calls.push({ cmd: "listen-registered", args: { event }, argc: 0, at: performance.now() });
        resolve(() => {
          listeners.delete(id);
          calls.push({ cmd: "plugin:event|unlisten", args: { event }, argc: 2, at: performance.now() });
        });
      }, fake.listenDelayMs);
    });
  };
  window.__fake = fake;
  window.__SHELL_INTERNALS__ = { dispatch: fake.emit };
  window.__SHELL__ = { core: { invoke }, event: { listen } };
})();
