// Keys that reach the popup page before its view can act on them. The core
// shows the popup as soon as a summon is delivered, which may be before the
// page has loaded or drawn the summon's payload; a key the user pressed right
// after the shortcut is kept here and handed to the view once it is drawn,
// in the order it was pressed. Installed first thing when the page starts,
// before it listens to any event (the shell holds the keys until then).

type Held = { type: string; init: KeyboardEventInit };

let installed = false;
let holding = true;
let held: Held[] = [];
// Keys the idle page acts on itself (closing it, opening Settings) go
// through while holding; none until the view says which.
let passes: (event: KeyboardEvent) => boolean = () => false;

function initOf(event: KeyboardEvent): KeyboardEventInit {
  return {
    key: event.key,
    code: event.code,
    location: event.location,
    repeat: event.repeat,
    altKey: event.altKey,
    ctrlKey: event.ctrlKey,
    metaKey: event.metaKey,
    shiftKey: event.shiftKey,
    bubbles: true,
    cancelable: true,
    composed: true,
  };
}

let replaying = false;

function onKey(event: KeyboardEvent): void {
  if (replaying) return;
  // While held keys are still being handed on, later ones queue behind them.
  if (holding ? passes(event) : held.length === 0) return;
  event.preventDefault();
  event.stopImmediatePropagation();
  held.push({ type: event.type, init: initOf(event) });
}

// Starts holding the page's keys (the popup surface, at boot).
export function installHeldKeys(): void {
  if (installed) return;
  installed = true;
  holding = true;
  window.addEventListener("keydown", onKey, true);
  window.addEventListener("keyup", onKey, true);
}

// Which keys the page takes while it holds the others.
export function setHeldKeysPassing(test: (event: KeyboardEvent) => boolean): void {
  passes = test;
}

// Holds the keys from now on (the view has nothing to act on).
export function holdKeys(): void {
  holding = true;
}

// Hands on the first held key, and the next one on a later turn of the event
// loop, as a person's keys come: each finds the view as the one before left it.
function replayNext(): void {
  if (holding) return;
  const key = held.shift();
  if (!key) return;
  const target = document.activeElement ?? document.body;
  replaying = true;
  try {
    target.dispatchEvent(new KeyboardEvent(key.type, key.init));
  } finally {
    replaying = false;
  }
  if (held.length > 0) window.setTimeout(replayNext, 0);
}

// The view can act on keys: the held ones reach the element that has the
// focus at their turn, in order, and later keys follow them.
export function releaseKeys(): void {
  if (!holding) return;
  holding = false;
  if (held.length > 0) window.setTimeout(replayNext, 0);
}

// Forgets the held keys (the popup went away before it could use them).
export function dropHeldKeys(): void {
  held = [];
}
