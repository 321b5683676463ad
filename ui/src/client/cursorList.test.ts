import { describe, expect, it } from "vitest";
import { CursorList, CursorPage, eagerFirstPage } from "./cursorList";
import { deferred } from "../testing/fakes";

/** A loader whose every read waits until the test settles it. */
function scripted<Info = undefined>() {
  const reads: Array<{ cursor: string | null; settle: ReturnType<typeof deferred<CursorPage<string, Info>>> }> = [];
  const loader = (cursor: string | null) => {
    const settle = deferred<CursorPage<string, Info>>();
    reads.push({ cursor, settle });
    return settle.promise;
  };
  return { reads, loader };
}

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

describe("the cursor list", () => {
  it("reads the first page, walks forward by cursor and back to the first page", async () => {
    const { reads, loader } = scripted();
    const list = new CursorList(loader);
    list.start();
    expect(list.snapshot).toMatchObject({ loading: true, busy: false, page: 1, rows: [] });
    reads[0]!.settle.resolve({ rows: ["a", "b"], next: "c1" });
    await flush();
    expect(list.snapshot).toMatchObject({ loading: false, page: 1, rows: ["a", "b"], next: "c1" });

    list.nextPage();
    // The rows shown stay while the next page loads; a second press waits.
    expect(list.snapshot).toMatchObject({ busy: true, page: 1, rows: ["a", "b"] });
    list.nextPage();
    expect(reads.map((read) => read.cursor)).toEqual([null, "c1"]);
    reads[1]!.settle.resolve({ rows: ["c"], next: null });
    await flush();
    expect(list.snapshot).toMatchObject({ busy: false, page: 2, rows: ["c"], next: null });
    list.nextPage();
    expect(reads).toHaveLength(2);

    list.firstPage();
    expect(list.snapshot).toMatchObject({ busy: true, page: 2 });
    reads[2]!.settle.resolve({ rows: ["a", "b"], next: "c1" });
    await flush();
    expect(reads[2]!.cursor).toBeNull();
    expect(list.snapshot).toMatchObject({ page: 1, rows: ["a", "b"] });
  });

  it("a new loader drops the old query's rows and late replies", async () => {
    const first = scripted();
    const second = scripted();
    const list = new CursorList(first.loader);
    list.start();
    first.reads[0]!.settle.resolve({ rows: ["old"], next: "n" });
    await flush();
    list.nextPage();
    list.replace(second.loader);
    expect(list.snapshot).toMatchObject({ loading: true, rows: [], page: 1 });
    first.reads[1]!.settle.resolve({ rows: ["late"], next: null });
    second.reads[0]!.settle.resolve({ rows: ["new"], next: null });
    await flush();
    expect(list.snapshot).toMatchObject({ loading: false, rows: ["new"], page: 1 });
  });

  it("a failed page keeps the page shown and sets the error; the first page is read again on retry", async () => {
    const { reads, loader } = scripted();
    const list = new CursorList(loader);
    list.start();
    reads[0]!.settle.resolve({ rows: ["a"], next: "n" });
    await flush();
    list.nextPage();
    reads[1]!.settle.reject({ code: "CURSOR_NOT_FOUND" });
    await flush();
    expect(list.snapshot).toMatchObject({ error: { code: "CURSOR_NOT_FOUND" }, page: 1, rows: ["a"], busy: false });
    list.firstPage();
    expect(list.snapshot.error).toBeNull();
    reads[2]!.settle.resolve({ rows: ["a"], next: "n" });
    await flush();
    expect(list.snapshot).toMatchObject({ error: null, page: 1 });
  });

  it("a failed first page leaves nothing loaded; after dispose nothing changes", async () => {
    const { reads, loader } = scripted();
    const list = new CursorList(loader);
    list.start();
    reads[0]!.settle.reject(undefined);
    await flush();
    expect(list.snapshot).toMatchObject({ loading: false, rows: [], error: { code: "HOST_UNAVAILABLE" } });
    list.firstPage();
    expect(list.snapshot.loading).toBe(true);
    list.dispose();
    reads[1]!.settle.resolve({ rows: ["a"], next: null });
    await flush();
    expect(list.snapshot.rows).toEqual([]);
  });

  it("an eager loader reads its first page once at once; later first pages are read afresh", async () => {
    const { reads, loader } = scripted();
    const eager = eagerFirstPage(loader);
    expect(reads.map((read) => read.cursor)).toEqual([null]);
    const list = new CursorList(eager);
    list.start();
    expect(reads).toHaveLength(1);
    reads[0]!.settle.resolve({ rows: ["a"], next: "c1" });
    await flush();
    expect(list.snapshot).toMatchObject({ loading: false, rows: ["a"], next: "c1" });
    list.nextPage();
    expect(reads.map((read) => read.cursor)).toEqual([null, "c1"]);
    reads[1]!.settle.resolve({ rows: ["b"], next: null });
    await flush();
    list.firstPage();
    expect(reads.map((read) => read.cursor)).toEqual([null, "c1", null]);
  });

  it("an eager first page that fails, or whose loader throws, reaches the list as its error", async () => {
    const failing = scripted();
    const list = new CursorList(eagerFirstPage(failing.loader));
    failing.reads[0]!.settle.reject({ code: "PREVIEW_UNAVAILABLE" });
    await flush();
    list.start();
    await flush();
    expect(list.snapshot).toMatchObject({ loading: false, error: { code: "PREVIEW_UNAVAILABLE" } });

    const throwing = new CursorList(
      eagerFirstPage<string>(() => {
        throw { code: "HOST_UNAVAILABLE" };
      }),
    );
    throwing.start();
    await flush();
    expect(throwing.snapshot).toMatchObject({ loading: false, error: { code: "HOST_UNAVAILABLE" } });
  });

  it("as a feed, appends each later page, keeps the rows when one fails, and a new loader starts over", async () => {
    const first = scripted<number>();
    const list = new CursorList(first.loader, "feed");
    list.start();
    first.reads[0]!.settle.resolve({ rows: ["a", "b"], next: "c1", info: 7 });
    await flush();
    expect(list.snapshot).toMatchObject({ rows: ["a", "b"], next: "c1", page: 1, info: 7 });
    list.nextPage();
    expect(list.snapshot).toMatchObject({ busy: true, rows: ["a", "b"] });
    first.reads[1]!.settle.reject({ code: "WORKSPACE_BUSY" });
    await flush();
    expect(list.snapshot).toMatchObject({ rows: ["a", "b"], next: "c1", page: 1, error: { code: "WORKSPACE_BUSY" } });
    list.nextPage();
    expect(first.reads[2]!.cursor).toBe("c1");
    first.reads[2]!.settle.resolve({ rows: ["c"], next: null });
    await flush();
    expect(list.snapshot).toMatchObject({ rows: ["a", "b", "c"], next: null, page: 2, error: null });

    // A later page still loading when the feed is made anew is dropped.
    const second = scripted<number>();
    list.replace(second.loader);
    second.reads[0]!.settle.resolve({ rows: ["x"], next: "c2" });
    await flush();
    list.nextPage();
    const third = scripted<number>();
    list.replace(third.loader);
    second.reads[1]!.settle.resolve({ rows: ["late"], next: null });
    third.reads[0]!.settle.resolve({ rows: ["y"], next: null });
    await flush();
    expect(list.snapshot).toMatchObject({ rows: ["y"], page: 1, loading: false, info: null });
  });
});
