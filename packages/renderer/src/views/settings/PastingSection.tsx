// Pasting: where the popup opens and what Paste all puts between clips.
import { useSetting } from "../../shared/use-setting";
import { Group, Row, SectionHeading, SelectField, type Option } from "./controls";

const PLACEMENTS: Option[] = [
  { value: "window", label: "Anchor to focused window" },
  { value: "screen", label: "Center on screen" },
];

const SEPARATORS: Option[] = [
  { value: "newline", label: "A new line" },
  { value: "blankLine", label: "A blank line" },
  { value: "space", label: "A space" },
  { value: "commaSpace", label: "A comma and a space" },
  { value: "tab", label: "A tab" },
];

function SelectRow({ settingKey, label, hint, options }: { settingKey: string; label: string; hint: string; options: Option[] }) {
  const [value, set, error] = useSetting<string>(settingKey);
  return (
    <Row
      label={label}
      hint={hint}
      error={error}
      control={value === undefined ? undefined : <SelectField value={value} onChange={set} options={options} ariaLabel={label} />}
    />
  );
}

export function PastingSection() {
  return (
    <>
      <SectionHeading>Pasting</SectionHeading>
      <Group title="Smart Paste">
        <SelectRow
          settingKey="popup.placement"
          label="Popup placement"
          hint="Anchor positions the popup over the focused window; Center positions it on the screen containing that window."
          options={PLACEMENTS}
        />
      </Group>
      {window.tervo.pasteStack && (
        <Group title="Paste Stack">
          <SelectRow
            settingKey="pasteStack.separator"
            label="Paste all puts between clips"
            hint="Images, files and objects are skipped."
            options={SEPARATORS}
          />
        </Group>
      )}
    </>
  );
}
