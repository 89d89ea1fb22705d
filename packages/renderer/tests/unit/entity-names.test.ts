import { describe, expect, it } from "vitest";
import { countByKind, entityCountLabel } from "../../src/shared/entity-names";

describe("entity names", () => {
  it("counts the known kinds in chip order and drops unknown ones", () => {
    expect(countByKind(["url", "phone", "secret", "bogus", "url", "money", "credit-card"])).toEqual([
      { type: "secret", count: 1 },
      { type: "credit-card", count: 1 },
      { type: "phone", count: 1 },
      { type: "url", count: 2 },
      { type: "money", count: 1 },
    ]);
    expect(countByKind([])).toEqual([]);
  });

  it.each([
    ["phone", 1, "chip", "1 phone"],
    ["phone", 3, "chip", "3 phones"],
    ["phone", 1, "warning", "1 phone number"],
    ["phone", 2, "warning", "2 phone numbers"],
    ["ip", 2, "chip", "2 IPs"],
    ["ip", 2, "warning", "2 IPs"],
    ["money", 1, "warning", "1 amount"],
    ["credit-card", 4, "chip", "4 credit cards"],
  ] as const)("names %s ×%i on a %s as %j", (type, count, naming, label) => {
    expect(entityCountLabel({ type, count }, naming)).toBe(label);
  });
});
