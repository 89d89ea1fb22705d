// The records that the page exchanges with the core.
export type ItemKind = "text" | "image" | "files" | "object";

export interface FormatSignal {
  format: string;
  category: string;
  confidence?: number;
  valid?: boolean;
  language?: string;
  extension?: string;
}

export interface Entity {
  type: string;
  value: string;
  position: [number, number];
  attributes?: { subtype?: string; format?: string; platform?: string; prefixEnd?: number };
}

export interface SourceDto {
  appName?: string | null;
  appKey?: string | null;
  windowTitle?: string | null;
  url?: string | null;
}

interface ItemBase {
  id: string;
  source?: SourceDto;
  capturedAt: number;
  updatedAt: number;
  pinned: boolean;
  collectionId: string | null;
  parentId?: string | null;
}

export interface TextItem extends ItemBase {
  kind: "text";
  text: string;
  formats: FormatSignal[];
  entities: Entity[];
  manualSecret: boolean;
  oversized?: boolean;
  sourceFileName?: string;
  fullTextLength?: number;
  alternateFormats?: { html?: string; rtf?: string };
}

export interface ImageItem extends ItemBase {
  kind: "image";
  imageUrl: string;
  mimeType: string;
  dimensions: { width: number; height: number };
  byteSize: number;
  filePath?: string;
}

export interface FilesItem extends ItemBase {
  kind: "files";
  paths: string[];
}

export interface ObjectItem extends ItemBase {
  kind: "object";
  byteSize: number;
  preview?: { imageUrl: string; dimensions: { width: number; height: number } };
  text: string;
  formats: FormatSignal[];
  entities: Entity[];
  manualSecret: boolean;
  textUti?: string;
  labelUti?: string;
}

export type ClipboardItemDto = TextItem | ImageItem | FilesItem | ObjectItem;

export interface HistoryQueryDto {
  search?: string;
  kind?: ItemKind[];
  formats?: string[];
  langs?: string[];
  has?: string[];
  when?: string | { from: number; to: number };
  sourceAppKeys?: string[];
  sourceAppNames?: string[];
  capturedBefore?: number;
  pinned?: boolean;
  derived?: boolean;
  large?: boolean;
  collections?: string[];
  uncollected?: boolean;
  limit?: number;
  offset?: number;
}

export interface CollectionDto {
  id: string;
  name: string;
  itemCount: number;
  clipCount: number;
  sortOrder: number;
}

export type FilePreviewEntry =
  | { kind: "text"; name: string; byteSize: number; text: string; truncated: boolean; formats: FormatSignal[]; entities: Entity[] }
  | { kind: "file"; name: string; byteSize: number; pictureUrl?: string }
  | { kind: "folder"; name: string }
  | { kind: "changed"; name: string; byteSize: number }
  | { kind: "external"; name: string; byteSize?: number }
  | { kind: "denied"; name: string; byteSize: number }
  | { kind: "missing"; name: string }
  | { kind: "unavailable"; name: string };

export interface FilePreviewDto {
  entries: FilePreviewEntry[];
  total: number;
}

export interface ActionDto {
  id: string;
  label: string;
  priority?: number;
  kind: "transform" | "modify" | "export";
  outputDestroys?: "all" | "none" | string[];
  pastes?: boolean;
  reads?: "row" | "text";
  solo?: boolean;
  warnings?: string[];
}

export interface TargetWindow {
  appName?: string | null;
  appKey?: string | null;
  windowTitle?: string | null;
  url?: string | null;
}

export interface ProcessResultDto {
  itemKind: ItemKind;
  source?: SourceDto;
  target?: TargetWindow | null;
  formats: FormatSignal[];
  entities: Entity[];
  actions: ActionDto[];
  filesOnlyTargetExport?: string;
  readsFileContent?: boolean;
  targetTakesFilesOnly?: boolean;
}

export interface PreviewResultDto {
  text?: string;
  perStepNextActions: ActionDto[][];
  perStepTexts: (string | null)[];
  perStepWarnings?: string[][];
  resultFormats?: FormatSignal[];
  resultEntities?: Entity[];
  fileContent?: { entities?: Entity[] };
  exportLabels?: Record<string, string>;
  warnings?: string[];
}

export interface PasteStackEntry {
  slotId: string;
  itemId: string;
  pasted: boolean;
}

export interface PasteStackState {
  open: boolean;
  collecting: boolean;
  entries: PasteStackEntry[];
  nextSlotId: string | null;
  cap: number;
  openOnSlotId: string | null;
  version: number;
}

export interface PauseState {
  paused: boolean;
  until?: number;
  reason: string | null;
}

export interface ShortcutRegistration {
  id: string;
  accelerator: string | null;
  status: string;
  [field: string]: unknown;
}

export type PermissionStatus = "granted" | "denied" | "not-determined" | "restricted" | "not-applicable";

export interface LogOptions {
  payload?: Record<string, unknown>;
  err?: unknown;
}
