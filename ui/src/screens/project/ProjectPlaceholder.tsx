// The open project until its page is built: its name, languages and editions.
import { useProject } from "../../state/queries";
import { EditionSwitch, LanguageSelects } from "./editions";

export function ProjectPlaceholder() {
  const { data: project } = useProject();
  return (
    <section className="view-placeholder ed-placeholder" data-testid="view-project">
      <h1 className="lk-title">{project?.name ?? ""}</h1>
      <LanguageSelects idPrefix="project" />
      <EditionSwitch />
    </section>
  );
}
