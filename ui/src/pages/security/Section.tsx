/** A titled section of the security page. */
import type { ReactNode } from "react";

export function Section({ id, title, lead, children, bare = false }: { id: string; title: string; lead?: string; children: ReactNode; bare?: boolean }) {
  return (
    <section aria-labelledby={`${id}-title`} data-section={id} className="rounded-lg border border-line bg-surface-raised p-5">
      <h2 id={`${id}-title`} className={bare ? "sr-only" : "text-lg font-semibold"}>
        {title}
      </h2>
      {lead && <p className="mt-1 text-sm text-ink-muted">{lead}</p>}
      <div className={bare ? "" : "mt-4"}>{children}</div>
    </section>
  );
}
