// The names the windows give to the kinds of entity the engine finds, and the
// count of each kind in a list, in the order the windows' chips stand.
type Nouns = [one: string, many: string];

// Every kind the windows name, in chip order.
const ENTITY_NOUNS: Record<string, Nouns> = {
  secret: ["secret", "secrets"],
  "credit-card": ["credit card", "credit cards"],
  email: ["email", "emails"],
  ip: ["IP", "IPs"],
  phone: ["phone", "phones"],
  username: ["username", "usernames"],
  uuid: ["UUID", "UUIDs"],
  url: ["URL", "URLs"],
  "file-path": ["file path", "file paths"],
  timestamp: ["timestamp", "timestamps"],
  color: ["color", "colors"],
  measurement: ["measurement", "measurements"],
  money: ["amount", "amounts"],
};
const ENTITY_ORDER = Object.keys(ENTITY_NOUNS);

// The History window's item chips keep a phone short; Smart Paste's warning
// about what an action destroys names it in full.
export type EntityNaming = "chip" | "warning";
const FULL_NAMES: Partial<Record<string, Nouns>> = { phone: ["phone number", "phone numbers"] };

export interface EntityCount {
  type: string;
  count: number;
}

// How often each known kind stands in `types`, in chip order.
export function countByKind(types: Iterable<string>): EntityCount[] {
  const counts = new Map<string, number>();
  for (const type of types) counts.set(type, (counts.get(type) ?? 0) + 1);
  return ENTITY_ORDER.filter((type) => counts.has(type)).map((type) => ({ type, count: counts.get(type)! }));
}

// "{count} {noun}", the noun singular for a count of one.
export function entityCountLabel({ type, count }: EntityCount, naming: EntityNaming = "chip"): string {
  const nouns = (naming === "warning" ? FULL_NAMES[type] : undefined) ?? ENTITY_NOUNS[type];
  return `${count} ${nouns[count === 1 ? 0 : 1]}`;
}
