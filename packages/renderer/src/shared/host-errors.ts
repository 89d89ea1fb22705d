// Reading the fields of a host error without trusting its shape.
export function hostErrorCode(value: unknown): string | null {
  if (value !== null && typeof value === "object" && typeof (value as { code?: unknown }).code === "string") {
    return (value as { code: string }).code;
  }
  return null;
}

export function hostErrorMessage(value: unknown): string | null {
  if (value !== null && typeof value === "object" && typeof (value as { message?: unknown }).message === "string") {
    return (value as { message: string }).message;
  }
  return null;
}

// The core's answer when a copied file changed before its content was read.
export function isFileChanged(value: unknown): boolean {
  return hostErrorCode(value) === "invalid-state" && hostErrorMessage(value) === "file-changed";
}
