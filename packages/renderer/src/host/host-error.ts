// The page's one error record: every failure that a view sees from the host
// has this form.
export type HostErrorCode =
  | "not-found"
  | "invalid-argument"
  | "invalid-state"
  | "unavailable"
  | "storage-error"
  | "engine-error"
  | "action-failed"
  | "keystroke-failed"
  | "internal";

export class HostError extends Error {
  readonly code: string;
  readonly cause?: unknown;

  constructor(code: string, message: string, cause?: unknown) {
    super(message);
    this.name = "HostError";
    this.code = code;
    if (cause !== undefined) this.cause = cause;
  }
}

export function isHostError(value: unknown): value is HostError {
  return value instanceof HostError;
}

// Any failure as a HostError: a HostError as it is, the core's error record
// {code, message} with its code, and every other value (the shell's own
// refusals are texts) as "invalid-state".
export function normalizeHostError(value: unknown): HostError {
  if (value instanceof HostError) return value;
  if (value !== null && typeof value === "object") {
    const record = value as { code?: unknown; message?: unknown };
    if (typeof record.code === "string" && typeof record.message === "string") {
      return new HostError(record.code, record.message, value);
    }
  }
  if (typeof value === "string") return new HostError("invalid-state", value, value);
  return new HostError("invalid-state", describe(value), value);
}

function describe(value: unknown): string {
  if (value instanceof Error) return value.message || value.name;
  try {
    return String(value);
  } catch {
    return Object.prototype.toString.call(value);
  }
}
