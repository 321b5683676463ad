/**
 * The view of one query: an error panel with a retry when it failed, the
 * content when it is ready, else four placeholder rows labelled "Loading".
 */
import type { ReactNode } from "react";
import type { CachedQueryResult } from "../client/QueryCacheProvider";
import { normalizeGeneralError } from "../client/errors";
import { Button } from "./Button";
import { useCommonTexts } from "./commonTexts";
import { Notice } from "./Notice";
import { Placeholder } from "./ProgressBar";

export function QueryView<T>({ query, children, errorText }: { query: CachedQueryResult<T>; children: (data: T) => ReactNode; errorText?: (code: string) => string }) {
  const t = useCommonTexts();
  if (query.status === "error") {
    const code = normalizeGeneralError(query.error).code;
    return (
      <Notice
        tone="danger"
        detail={errorText ? errorText(code) : code}
        actions={
          <Button size="small" onClick={query.refetch}>
            {t.retry}
          </Button>
        }
      />
    );
  }
  if (query.status === "ready") return <>{children(query.data)}</>;
  return (
    <div aria-label={t.loading} role="status" className="space-y-2">
      {Array.from({ length: 4 }, (_, index) => (
        <Placeholder key={index} className="h-5 w-full" />
      ))}
    </div>
  );
}
