/**
 * The view of one query: the error panel with a retry when it failed, the
 * content when it is ready, else four placeholder rows labelled "Loading"
 * (and past a second the note that the workspace is saving).
 */
import type { ReactNode } from "react";
import type { CachedQueryResult } from "../client/QueryCacheProvider";
import { useCommonTexts } from "./commonTexts";
import { ErrorPanel } from "./kit/ErrorPanel";
import { Placeholder } from "./ProgressBar";
import { SavingNote } from "./SavingNote";

export function QueryView<T>({ query, children }: { query: CachedQueryResult<T>; children: (data: T) => ReactNode }) {
  const t = useCommonTexts();
  if (query.status === "error") return <ErrorPanel error={query.error} retry={query.refetch} />;
  if (query.status === "ready") return <>{children(query.data)}</>;
  return (
    <div aria-label={t.loading} role="status" className="space-y-2">
      {Array.from({ length: 4 }, (_, index) => (
        <Placeholder key={index} className="h-5 w-full" />
      ))}
      <SavingNote />
    </div>
  );
}
