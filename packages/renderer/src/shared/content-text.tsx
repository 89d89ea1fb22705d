// Drawing an item's content: text with syntax colours, masked secrets,
// colour swatches, the one-colour hero, cross-fading results, images with a
// fallback and the action and entity glyphs. Text always goes in as text
// nodes, never as markup.
import { Fragment, memo, useEffect, useMemo, useRef, useState, type KeyboardEvent as ReactKeyboardEvent, type ReactNode } from "react";
import type { Entity } from "../host/types";
import { Spinner } from "../boot/boot-components";
import { CROSSFADE_MS, SECRET_REVEAL_MS, maskedLabel, splitChunks, styleChunk, type TokenSpan } from "./content-chunks";
import { cachedSpans, tokenize, useGrammar } from "./highlighter";
import { ColorSwatch } from "./item-views";
import { tooLarge } from "./preview-diff";
import { useReducedMotion } from "./preview-interaction";
import styles from "./content-text.module.css";
import { StopwatchIcon } from "./glyph-icons";

function useTokenSpans(text: string, grammar: string | null | undefined): TokenSpan[] | null {
  const state = useGrammar(grammar);
  const ready = grammar && state === "ready" ? grammar : null;
  const [spans, setSpans] = useState<{ text: string; grammar: string; spans: TokenSpan[] | null } | null>(null);
  useEffect(() => {
    if (!ready) return;
    if (cachedSpans(text, ready) !== undefined) return;
    let cancelled = false;
    void tokenize(text, ready, () => cancelled).then((result) => {
      if (!cancelled && result !== undefined) setSpans({ text, grammar: ready, spans: result });
    });
    return () => {
      cancelled = true;
    };
  }, [text, ready]);
  if (!ready) return null;
  const cached = cachedSpans(text, ready);
  if (cached !== undefined) return cached;
  return spans && spans.text === text && spans.grammar === ready ? spans.spans : null;
}

// Long texts are drawn as blocks of about PIECE_CHARS characters, cut after a
// line break: the first block paints at once, one more joins each frame, so
// the panel shows its content early and input is never held up by the
// layout of the whole text.
export const PIECE_CHARS = 4_000;

export function textPieces(text: string, entities: readonly Entity[]): { text: string; start: number; entities: Entity[] }[] {
  const pieces: { text: string; start: number; entities: Entity[] }[] = [];
  let at = 0;
  while (at < text.length) {
    let end = at + PIECE_CHARS;
    if (end >= text.length) end = text.length;
    else {
      // Cut only after a line break, so that no line is split in two.
      const back = text.lastIndexOf("\n", end);
      const ahead = text.indexOf("\n", end);
      end = back >= at ? back + 1 : ahead >= 0 ? ahead + 1 : text.length;
    }
    const from = at;
    pieces.push({
      text: text.slice(from, end),
      start: from,
      entities: entities
        .filter((e) => e.position[0] >= from && e.position[1] <= end)
        .map((e) => ({ ...e, position: [e.position[0] - from, e.position[1] - from] as [number, number] })),
    });
    at = end;
  }
  return pieces;
}

export function ProgressiveText({ text, entities = [] }: { text: string; entities?: readonly Entity[] }) {
  const pieces = useMemo(() => (text.length > PIECE_CHARS ? textPieces(text, entities) : null), [text, entities]);
  const [shown, setShown] = useState<{ text: string; count: number }>({ text, count: 1 });
  const count = shown.text === text ? shown.count : 1;
  useEffect(() => {
    if (!pieces || count >= pieces.length) return;
    const frame = requestAnimationFrame(() => setShown({ text, count: count + 1 }));
    return () => cancelAnimationFrame(frame);
  }, [pieces, count, text]);
  if (!pieces) return <HighlightedText text={text} entities={entities} />;
  return (
    <>
      {pieces.slice(0, count).map((piece) => (
        <span key={piece.start} className={styles.piece}>
          <PieceText text={piece.text} entities={piece.entities} />
        </span>
      ))}
    </>
  );
}

export function HighlightedText({ text, entities = [], grammar }: { text: string; entities?: readonly Entity[]; grammar?: string | null }) {
  const chunks = useMemo(() => splitChunks(entities, text), [entities, text]);
  const spans = useTokenSpans(text, grammar);
  return (
    <>
      {chunks.map((chunk) => {
        if (chunk.kind === "secret") return <MaskedSecret key={chunk.key} entity={chunk.entity} text={chunk.text} />;
        const pieces = spans ? styleChunk(chunk, spans) : [{ key: "all", text: chunk.text }];
        const drawn = pieces.map((piece) =>
          "color" in piece || "italic" in piece || "bold" in piece ? (
            <span
              key={piece.key}
              style={{
                color: piece.color,
                fontStyle: piece.italic ? "italic" : undefined,
                fontWeight: piece.bold ? 600 : undefined,
              }}
            >
              {piece.text}
            </span>
          ) : (
            <Fragment key={piece.key}>{piece.text}</Fragment>
          ),
        );
        if (chunk.kind === "color") {
          return (
            <span key={chunk.key} className={styles.colorChunk}>
              <ColorSwatch color={chunk.entity?.value ?? chunk.text} size="text" />
              {drawn}
            </span>
          );
        }
        return <Fragment key={chunk.key}>{drawn}</Fragment>;
      })}
    </>
  );
}

// A block of a long text: drawn again only when its own text changes.
const PieceText = memo(HighlightedText);

export function HighlightedBlock({
  text,
  entities,
  grammar,
  note,
  className,
}: {
  text: string;
  entities: readonly Entity[];
  grammar: string | null;
  note?: ReactNode;
  className?: string;
}) {
  return (
    <div className={className}>
      {note && <div className={styles.note}>{note}</div>}
      <pre className={styles.block}>
        <HighlightedText text={text} entities={entities} grammar={grammar} />
      </pre>
    </div>
  );
}

function onEnterOrSpace(act: () => void) {
  return (e: ReactKeyboardEvent) => {
    if (e.key === "Enter" || e.key === " ") {
      e.preventDefault();
      act();
    }
  };
}

export function MaskedSecret({ entity, text }: { entity?: Entity; text: string }) {
  const [revealedFor, setRevealedFor] = useState<string | null>(null);
  const timer = useRef<number | null>(null);
  const revealed = revealedFor === text;
  const arm = () => {
    if (timer.current !== null) window.clearTimeout(timer.current);
    timer.current = window.setTimeout(() => {
      timer.current = null;
      setRevealedFor(null);
    }, SECRET_REVEAL_MS);
  };
  useEffect(
    () => () => {
      if (timer.current !== null) window.clearTimeout(timer.current);
    },
    [],
  );
  if (revealed) {
    return (
      <span
        role="button"
        tabIndex={0}
        aria-label="Hide revealed content"
        className={styles.secretRevealed}
        onMouseMove={arm}
        onClick={() => setRevealedFor(null)}
        onKeyDown={onEnterOrSpace(() => setRevealedFor(null))}
      >
        {text}
      </span>
    );
  }
  const reveal = () => {
    setRevealedFor(text);
    arm();
  };
  return (
    <span
      role="button"
      tabIndex={0}
      aria-label="Reveal hidden content"
      className={styles.secretMasked}
      onClick={reveal}
      onKeyDown={onEnterOrSpace(reveal)}
    >
      {maskedLabel(entity)}
    </span>
  );
}

export function ColorHero({ color }: { color: string }) {
  return (
    <div className={styles.colorHero}>
      <ColorSwatch color={color} size="hero" />
      <span className={styles.colorHeroText}>{color}</span>
    </div>
  );
}

interface AnimatedTextProps {
  text: string;
  entities: readonly Entity[];
  animate: boolean;
  render: (text: string, entities: readonly Entity[]) => ReactNode;
  enterFrom?: ReactNode;
  onEnter?: () => void;
}

export function AnimatedText({ text, entities, animate, render, enterFrom, onEnter }: AnimatedTextProps) {
  const reduced = useReducedMotion();
  const on = animate && !reduced;
  const shown = useRef({ text, entities });
  const [layer, setLayer] = useState<{ id: number; node: ReactNode } | null>(null);
  const layerId = useRef(0);
  const entered = useRef(false);

  useEffect(() => {
    if (entered.current) return;
    entered.current = true;
    if (on && enterFrom !== undefined && enterFrom !== null) {
      layerId.current += 1;
      setLayer({ id: layerId.current, node: enterFrom });
      onEnter?.();
    }
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  useEffect(() => {
    const previous = shown.current;
    if (previous.text === text && previous.entities === entities) return;
    shown.current = { text, entities };
    if (previous.text === text || !on || tooLarge(previous.text, text)) {
      setLayer(null);
      return;
    }
    layerId.current += 1;
    setLayer({ id: layerId.current, node: render(previous.text, previous.entities) });
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [text, entities, on]);

  useEffect(() => {
    if (!layer) return;
    const timer = window.setTimeout(() => setLayer(null), CROSSFADE_MS);
    return () => window.clearTimeout(timer);
  }, [layer]);

  return (
    <div className={styles.animated}>
      {render(text, entities)}
      {layer && (
        <div key={layer.id} className={styles.fadeLayer} aria-hidden="true" style={{ animationDuration: `${CROSSFADE_MS}ms` }}>
          {layer.node}
        </div>
      )}
    </div>
  );
}

export function ImageWithFallback({
  src,
  className,
  fallbackClassName,
  draggable = false,
  alt = "",
}: {
  src: string;
  className?: string;
  fallbackClassName?: string;
  draggable?: boolean;
  alt?: string;
}) {
  const [failed, setFailed] = useState<string | null>(null);
  if (failed === src) {
    return <div className={[styles.imageFallback, fallbackClassName].filter(Boolean).join(" ")}>Image data unavailable</div>;
  }
  return <img src={src} className={className} draggable={draggable} alt={alt} onError={() => setFailed(src)} />;
}

export function ThumbnailImage({
  src,
  fallback,
  className,
  imageClassName,
}: {
  src: string;
  fallback: ReactNode;
  className?: string;
  imageClassName?: string;
}) {
  const [state, setState] = useState<{ src: string; phase: "pending" | "loaded" | "failed" }>({ src, phase: "pending" });
  const phase = state.src === src ? state.phase : "pending";
  if (phase === "failed") return <>{fallback}</>;
  return (
    <div className={[styles.thumbnail, className].filter(Boolean).join(" ")} data-phase={phase}>
      <img
        src={src}
        alt=""
        draggable={false}
        className={imageClassName}
        style={phase === "pending" ? { visibility: "hidden" } : undefined}
        onLoad={() => setState({ src, phase: "loaded" })}
        onError={() => setState({ src, phase: "failed" })}
      />
      {phase === "pending" && (
        <div className={styles.thumbnailSpinner}>
          <Spinner label="" />
        </div>
      )}
    </div>
  );
}

const ACTION_PATHS: Record<string, string> = {
  transform: "M3 8h8M8 4l4 4-4 4",
  modify: "M3 12l1-3 6-6 2 2-6 6-3 1z",
  export: "M8 2v8M4 6l4-4 4 4M3 11v3h10v-3",
};

export function ActionGlyph({ kind }: { kind: string }) {
  return (
    <svg className={styles.glyph} width="14" height="14" viewBox="0 0 16 16" aria-hidden="true" data-glyph={kind}>
      <path d={ACTION_PATHS[kind] ?? ACTION_PATHS.transform} fill="none" stroke="currentColor" strokeWidth="1.5" strokeLinecap="round" strokeLinejoin="round" />
    </svg>
  );
}

const ENTITY_MARKS: Record<string, string> = {
  secret: "✱",
  email: "@",
  ip: "IP",
  phone: "☎",
  uuid: "ID",
  url: "⌁",
  "file-path": "/",
  color: "●",
  username: "u",
  "credit-card": "▭",
  measurement: "m",
  money: "$",
};

export function EntityGlyph({ kind }: { kind: string }) {
  return (
    <span className={styles.entityGlyph} aria-hidden="true" data-glyph={kind}>
      {kind === "timestamp" ? <StopwatchIcon /> : (ENTITY_MARKS[kind] ?? "•")}
    </span>
  );
}
