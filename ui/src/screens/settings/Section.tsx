import type { ReactNode } from "react";

/** A bordered group of settings with its heading. */
export function Section({ title, aside, children, label }: { title: ReactNode; aside?: ReactNode; children: ReactNode; label?: string }) {
  return (
    <section className="st-section" aria-label={label}>
      <header className="st-section-head">
        <h2>{title}</h2>
        {aside}
      </header>
      {children}
    </section>
  );
}
