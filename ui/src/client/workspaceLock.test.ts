import { describe, expect, it } from "vitest";
import { noticeLockedAnswer, onWorkspaceLocked, openReview } from "./workspaceLock";

describe("a lock seen in a command's answer", () => {
  it.each([
    // [what is open, the command that answered, its failure, told, interrupted]
    ["nothing", "committed_results_page", { code: "WORKSPACE_LOCKED" }, true, 0],
    ["a review", "reevaluation_state", { code: "WORKSPACE_LOCKED" }, true, 1],
    // A confirmation refused for the lock saved nothing, its review gone
    // from the screen or not.
    ["nothing", "contact_change_confirm", { code: "WORKSPACE_LOCKED" }, true, 1],
    ["nothing", "instant_sale_approve", { code: "WORKSPACE_LOCKED" }, true, 1],
    ["a review", "instant_sale_bulk_confirm", { code: "WORKSPACE_LOCKED" }, true, 2],
    // A confirmation under way may have been saved: a poll's answer does not
    // say that nothing was.
    ["nothing", "contact_change_status", { code: "WORKSPACE_LOCKED" }, true, 0],
    ["a review", "committed_results_page", { code: "WORKSPACE_BUSY" }, false, 0],
    ["a review", "committed_results_page", new Error("transport"), false, 0],
  ] as const)("with %s open, %s answering %j", (opened, command, failure, told, interrupted) => {
    const release = opened === "a review" ? openReview() : () => {};
    const seen: number[] = [];
    const stop = onWorkspaceLocked((count) => seen.push(count));
    noticeLockedAnswer(failure, command);
    stop();
    release();
    expect(seen).toEqual(told ? [interrupted] : []);
  });

  it("forgets a review once it is closed, however often it is closed", () => {
    const release = openReview();
    release();
    release();
    const seen: number[] = [];
    const stop = onWorkspaceLocked((count) => seen.push(count));
    noticeLockedAnswer({ code: "WORKSPACE_LOCKED" }, "committed_results_page");
    stop();
    expect(seen).toEqual([0]);
  });
});
