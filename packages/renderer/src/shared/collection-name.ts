// Collection names compare after one fold: lower case, with the final sigma
// read as sigma.
export const MAX_COLLECTION_NAME = 64;
export const RESERVED_COLLECTION_NAME = "none";

export function foldName(name: string): string {
  return name.toLowerCase().replace(/ς/g, "σ");
}

export function foldNameNfc(name: string): string {
  return foldName(name).normalize("NFC");
}

export function sameCollectionName(a: string, b: string): boolean {
  return foldName(a) === foldName(b);
}
