/**
 * React binding of the cursor list: the first page is read when the
 * component mounts and again whenever `loader` is a different function (so
 * a screen memoises its loader on the query it reads). Nothing is applied
 * once the component is gone.
 */
import { useEffect, useRef, useState, useSyncExternalStore } from "react";
import { CursorList, CursorListState, CursorLoader } from "./cursorList";

export interface CursorListApi<Row> extends CursorListState<Row> {
  nextPage(): void;
  firstPage(): void;
}

export function useCursorList<Row>(loader: CursorLoader<Row>): CursorListApi<Row> {
  const [list] = useState(() => new CursorList<Row>(loader));
  const started = useRef<CursorLoader<Row> | null>(null);
  useEffect(() => {
    if (started.current === null) list.start();
    else if (started.current !== loader) list.replace(loader);
    started.current = loader;
  }, [list, loader]);
  useEffect(
    () => () => {
      list.dispose();
      started.current = null;
    },
    [list],
  );
  const state = useSyncExternalStore(
    (listener) => list.subscribe(listener),
    () => list.snapshot,
  );
  return { ...state, nextPage: () => list.nextPage(), firstPage: () => list.firstPage() };
}
