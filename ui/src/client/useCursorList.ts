/**
 * React binding of the cursor list: the first page is read when the
 * component mounts and again whenever `loader` is a different function (so
 * a screen memoises its loader on the query it reads). Nothing is applied
 * once the component is gone. The mode is fixed when the list is made.
 */
import { useEffect, useRef, useState, useSyncExternalStore } from "react";
import { CursorList, CursorListMode, CursorListState, CursorLoader } from "./cursorList";

export interface CursorListApi<Row, Info = undefined> extends CursorListState<Row, Info> {
  nextPage(): void;
  firstPage(): void;
}

export function useCursorList<Row, Info = undefined>(loader: CursorLoader<Row, Info>, mode: CursorListMode = "pages"): CursorListApi<Row, Info> {
  const [list] = useState(() => new CursorList<Row, Info>(loader, mode));
  const started = useRef<CursorLoader<Row, Info> | null>(null);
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
