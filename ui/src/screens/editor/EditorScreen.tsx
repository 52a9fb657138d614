// The editor: header, page strip, canvas area and side panel.
import { useEditorView } from "./view";

export function EditorScreen() {
  const view = useEditorView();
  if (!view) return null;
  return <div className="editor" />;
}
