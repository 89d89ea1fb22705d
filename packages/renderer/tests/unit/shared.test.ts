import { describe, expect, it } from "vitest";
import { NO_THUMB, placeTooltip, thumbGeometry } from "../../src/shared/components";
import { hostErrorCode, hostErrorMessage, isFileChanged } from "../../src/shared/host-errors";
import { splitFileName } from "../../src/shared/item-views";
import { isComposing } from "../../src/shared/pointer";

describe("input-method composition", () => {
  it("tells input-method composition", () => {
    expect(isComposing({ isComposing: true })).toBe(true);
    expect(isComposing({ keyCode: 229 })).toBe(true);
    expect(isComposing({ keyCode: 65 })).toBe(false);
  });
});

describe("tooltip placement", () => {
  const viewport = { width: 400, height: 300 };
  const size = { width: 100, height: 20 };
  it("flips below a control at the top of the window", () => {
    const out = placeTooltip({ left: 150, top: 4, width: 100, height: 20 }, size, viewport, "top");
    expect(out).toEqual({ placement: "bottom", top: 30, left: 150 });
  });
  it("pushes a box that would cross the right edge to end 8 px before it", () => {
    const out = placeTooltip({ left: 380, top: 100, width: 16, height: 16 }, size, viewport, "top");
    expect(out.placement).toBe("top");
    expect(out.left + size.width).toBe(392);
  });
  it("places beside a control, centred and clamped", () => {
    const out = placeTooltip({ left: 20, top: 0, width: 20, height: 10 }, size, viewport, "right");
    expect(out).toEqual({ placement: "right", left: 46, top: 8 });
  });
});

describe("overlay scroll thumbs", () => {
  it("shows no thumb when the content fits", () => {
    expect(thumbGeometry(300, 300, 0)).toBe(NO_THUMB);
  });
  it("keeps the thumb at least 30 px long", () => {
    expect(thumbGeometry(300, 3000, 0)).toEqual({ size: 30, offset: 2, show: true });
  });
  it("moves the thumb over the track with the position, clamped", () => {
    expect(thumbGeometry(300, 600, 300)).toEqual({ size: 148, offset: 2 + 148, show: true });
    expect(thumbGeometry(300, 600, 9999)).toEqual(thumbGeometry(300, 600, 300));
  });
});

describe("host error fields and file names", () => {
  it("reads the code and message of any value", () => {
    expect(hostErrorCode({ code: "not-found", message: "m" })).toBe("not-found");
    expect(hostErrorCode("text")).toBeNull();
    expect(hostErrorMessage({ message: 3 })).toBeNull();
    expect(isFileChanged({ code: "invalid-state", message: "file-changed" })).toBe(true);
    expect(isFileChanged({ code: "engine-error", message: "file-changed" })).toBe(false);
  });
  it.each([
    ["report.pdf", "report", ".pdf"],
    [".env", ".env", ""],
    ["archive.", "archive.", ""],
    ["notes.markdown", "notes.markdown", ""],
    ["a.b.tar", "a.b", ".tar"],
  ])("%s splits into %s and %s", (name, body, tail) => {
    expect(splitFileName(name)).toEqual({ body, tail });
  });
});
