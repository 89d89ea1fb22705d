// The standalone host's sample history: every kind of item the views draw,
// with file previews and collections. Times are relative to when this module
// loaded. Nothing here is real: the secret is the documented example key of
// the cloud vendor's own guides.
import type { ClipboardItemDto, Entity, FilePreviewDto, FormatSignal } from "./types";

export const LOADED_AT = Date.now();
const ago = (seconds: number) => LOADED_AT - seconds * 1000;

export const EXAMPLE_ACCESS_KEY = "AKIAIOSFODNN7EXAMPLE";

export const CHAT_WINDOW = { appName: "Slack", appKey: "com.tinyspeck.slackmacgap", windowTitle: "#general - Acme", url: null };
export const TERMINAL_WINDOW = { appName: "Terminal", appKey: "org.gnome.Terminal", windowTitle: "~/projects/tervo", url: null };

const PNG_1x1 =
  "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==";

function fmt(format: string, category: string, language?: string): FormatSignal {
  const signal: FormatSignal = { format, category, confidence: 0.9 };
  if (language) signal.language = language;
  return signal;
}

function colorEntitiesOf(text: string): Entity[] {
  const out: Entity[] = [];
  const re = /#[0-9a-fA-F]{3,8}\b|(?:rgba?|hsla?)\([^()]*\)/g;
  for (let m = re.exec(text); m; m = re.exec(text)) {
    out.push({ type: "color", value: m[0], position: [m.index, m.index + m[0].length] });
  }
  return out;
}

let counter = 0;
function base(seconds: number, appName: string | null, collectionId: string | null = null) {
  counter += 1;
  const at = ago(seconds);
  return {
    id: `mock-${String(counter).padStart(2, "0")}`,
    source: appName ? { appName, appKey: `app.${appName.toLowerCase().replace(/[^a-z0-9]+/g, "-")}` } : {},
    capturedAt: at,
    updatedAt: at,
    pinned: false,
    collectionId,
    parentId: null,
  };
}

function text(seconds: number, appName: string | null, body: string, extra: Partial<ClipboardItemDto> = {}): ClipboardItemDto {
  return {
    ...base(seconds, appName),
    kind: "text",
    text: body,
    formats: [],
    entities: [],
    manualSecret: false,
    ...extra,
  } as ClipboardItemDto;
}

function files(seconds: number, appName: string, paths: string[]): ClipboardItemDto {
  return { ...base(seconds, appName), kind: "files", paths };
}

const secretText = `AWS_ACCESS_KEY_ID=${EXAMPLE_ACCESS_KEY}`;
const jsonText = '{"name":"tervo","version":"1.10.0","features":["history","smart-paste"]}';
const pythonText = 'def greet(name):\n    return f"Hello, {name}!"\n\nprint(greet("world"))';
const cssText = ".button {\n  color: #0a84ff;\n  background: rgb(255, 255, 255);\n  border-color: hsl(210, 20%, 80%);\n  outline-color: rgba(10, 132, 255, 0.4);\n}";
const chatText = "Can we use #ff6b6b for errors and #4ecdc4 for success?";
const envPath = "/home/sam/projects/api/.env";
const envText = `DATABASE_URL=postgres://localhost/dev\nAWS_ACCESS_KEY_ID=${EXAMPLE_ACCESS_KEY}\n`;

export function makeSampleItems(): ClipboardItemDto[] {
  counter = 0;
  const items: ClipboardItemDto[] = [
    text(5, "1Password", secretText, {
      entities: [
        {
          type: "secret",
          value: EXAMPLE_ACCESS_KEY,
          position: [18, 18 + EXAMPLE_ACCESS_KEY.length],
          attributes: { subtype: "aws-key" },
        },
      ],
    }),
    text(10, "Visual Studio Code", jsonText, { formats: [fmt("json", "data")], collectionId: "mock-col-work" }),
    text(15, "Visual Studio Code", pythonText, { formats: [fmt("code", "code", "python")] }),
    text(20, "Figma", "#0a84ff", { entities: colorEntitiesOf("#0a84ff") }),
    text(25, "Figma", "rgba(10, 132, 255, 0.5)", { entities: colorEntitiesOf("rgba(10, 132, 255, 0.5)") }),
    text(30, "Visual Studio Code", cssText, { formats: [fmt("css", "code", "css")], entities: colorEntitiesOf(cssText) }),
    text(35, "Slack", chatText, { entities: colorEntitiesOf(chatText) }),
    {
      ...base(40, "Preview"),
      kind: "image",
      imageUrl: PNG_1x1,
      mimeType: "image/png",
      dimensions: { width: 1, height: 1 },
      byteSize: 70,
    },
    {
      ...base(45, "Screenshot"),
      kind: "image",
      imageUrl: PNG_1x1,
      mimeType: "image/png",
      dimensions: { width: 1440, height: 900 },
      byteSize: 482_113,
      filePath: "/home/sam/Pictures/Screenshot from 2026-03-02.png",
    },
    {
      ...base(50, "Screenshot"),
      kind: "image",
      imageUrl: PNG_1x1,
      mimeType: "image/png",
      dimensions: { width: 800, height: 600 },
      byteSize: 120_554,
      filePath: "/home/sam/Pictures/Deleted screenshot.png",
    },
    {
      ...base(55, "LibreOffice Math"),
      kind: "object",
      byteSize: 3_412,
      preview: { imageUrl: PNG_1x1, dimensions: { width: 1, height: 1 } },
      text: '<math xmlns="http://www.w3.org/1998/Math/MathML"><mi>E</mi><mo>=</mo><mi>m</mi><msup><mi>c</mi><mn>2</mn></msup></math>',
      formats: [fmt("xml", "markup")],
      entities: [],
      manualSecret: false,
      textUti: "public.mathml",
    },
    {
      ...base(60, "Inkscape"),
      kind: "object",
      byteSize: 18_220,
      text: "",
      formats: [],
      entities: [],
      manualSecret: false,
    },
    files(65, "Files", [envPath]),
    files(70, "Files", ["/home/sam/Pictures/holiday.jpg"]),
    files(75, "Files", ["/home/sam/Downloads/broken.zip"]),
    files(80, "Files", ["/home/sam/notes/changed.md"]),
    files(85, "Files", ["/home/sam/notes/replaced.json"]),
    files(90, "Files", ["/root/secret.txt"]),
    files(95, "Files", ["/root/a.txt", "/root/b.txt"]),
    files(100, "Files", ["/media/sam/USB/report.pdf"]),
    files(105, "Files", ["/media/sam/USB/photo-1.jpg", "/media/sam/USB/photo-2.jpg"]),
    files(110, "Files", ["/home/sam/Documents/plan.txt", "/media/sam/USB/plan-old.txt"]),
    files(
      115,
      "Files",
      [
        ...Array.from({ length: 11 }, (_, i) => `/home/sam/Pictures/trip/IMG_${1000 + i}.jpg`),
        "/home/sam/Pictures/trip/raw",
        "/home/sam/Pictures/trip/gone.jpg",
        "/home/sam/Pictures/trip/edited.jpg",
      ],
    ),
  ];
  const env = items.find((i) => i.kind === "files" && i.paths[0] === envPath)!;
  const derived = text(130, "Files", envText, {
    parentId: env.id,
    sourceFileName: ".env",
    entities: [
      {
        type: "secret",
        value: EXAMPLE_ACCESS_KEY,
        position: [56, 56 + EXAMPLE_ACCESS_KEY.length],
        attributes: { subtype: "aws-key" },
      },
    ],
  });
  items.push(derived);
  return items;
}

export const SAMPLE_IDS = {
  secret: "mock-01",
  json: "mock-02",
  code: "mock-03",
  image: "mock-08",
  screenshot: "mock-09",
  screenshotGone: "mock-10",
  mathml: "mock-11",
  envFile: "mock-13",
  picture: "mock-14",
  replaced: "mock-17",
  derived: "mock-24",
};

const entry = (name: string, byteSize: number) => ({ kind: "file" as const, name, byteSize });

// The preview of each file item as first read, and, where the first read left
// something unread, the preview once loaded.
export function makeSamplePreviews(items: ClipboardItemDto[]): {
  previews: Map<string, FilePreviewDto>;
  loaded: Map<string, FilePreviewDto>;
} {
  const previews = new Map<string, FilePreviewDto>();
  const loaded = new Map<string, FilePreviewDto>();
  for (const item of items) {
    if (item.kind !== "files") continue;
    const [first] = item.paths;
    const name = first.split("/").pop() ?? first;
    let preview: FilePreviewDto;
    let after: FilePreviewDto | undefined;
    switch (name) {
      case ".env":
        preview = {
          entries: [{ kind: "text", name, byteSize: envText.length, text: envText, truncated: false, formats: [], entities: [] }],
          total: 1,
        };
        break;
      case "holiday.jpg":
        preview = { entries: [{ ...entry(name, 2_340_112), pictureUrl: PNG_1x1 }], total: 1 };
        break;
      case "broken.zip":
        preview = { entries: [entry(name, 1_024)], total: 1 };
        break;
      case "changed.md":
        preview = { entries: [{ kind: "changed", name, byteSize: 812 }], total: 1 };
        after = { entries: [{ kind: "changed", name, byteSize: 902 }], total: 1 };
        break;
      case "replaced.json":
        preview = {
          entries: [{ kind: "text", name, byteSize: 48, text: '{"a": 1}', truncated: false, formats: [fmt("json", "data")], entities: [] }],
          total: 1,
        };
        break;
      case "secret.txt":
        preview = { entries: [{ kind: "denied", name, byteSize: 128 }], total: 1 };
        break;
      case "a.txt":
        preview = { entries: [{ kind: "denied", name: "a.txt", byteSize: 10 }, { kind: "denied", name: "b.txt", byteSize: 12 }], total: 2 };
        break;
      case "report.pdf":
        preview = { entries: [{ kind: "external", name }], total: 1 };
        after = { entries: [entry(name, 1_250_000)], total: 1 };
        break;
      case "photo-1.jpg":
        preview = { entries: [{ kind: "external", name: "photo-1.jpg" }, { kind: "external", name: "photo-2.jpg" }], total: 2 };
        after = { entries: [entry("photo-1.jpg", 3_100_000), entry("photo-2.jpg", 2_900_000)], total: 2 };
        break;
      case "plan.txt":
        preview = { entries: [entry("plan.txt", 2_048), { kind: "external", name: "plan-old.txt" }], total: 2 };
        after = { entries: [entry("plan.txt", 2_048), entry("plan-old.txt", 1_900)], total: 2 };
        break;
      default: {
        const entries = item.paths.slice(0, 12).map((path) => {
          const n = path.split("/").pop() ?? path;
          if (n === "raw") return { kind: "folder" as const, name: n };
          if (n === "gone.jpg") return { kind: "missing" as const, name: n };
          if (n === "edited.jpg") return { kind: "changed" as const, name: n, byteSize: 400_000 };
          return { ...entry(n, 1_500_000), pictureUrl: PNG_1x1 };
        });
        preview = { entries: [...entries.slice(0, 10), { kind: "external", name: "IMG_1010.jpg" }, entries[11]], total: item.paths.length };
        after = { entries, total: item.paths.length };
      }
    }
    previews.set(item.id, preview);
    if (after) loaded.set(item.id, after);
  }
  return { previews, loaded };
}

export const SAMPLE_COLLECTIONS = [
  { id: "mock-col-work", name: "Work" },
  { id: "mock-col-snippets", name: "Snippets" },
  { id: "mock-col-templates", name: "Templates" },
  { id: "mock-col-replies", name: "Client onboarding replies" },
  { id: "mock-col-personal", name: "Personal" },
];
