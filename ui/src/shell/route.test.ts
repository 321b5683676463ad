import { describe, expect, it } from "vitest";
import { buildRoute, parseRoute } from "./route";

describe("parseRoute", () => {
  it.each(["", "#", "#/", "#/overview", "#//overview//"])("shows the overview with no notice for %j", (hash) => {
    expect(parseRoute(hash)).toMatchObject({ area: "overview", segments: [], known: true });
  });

  it.each(["#/nowhere", "#/nowhere/deeper/still"])("shows the overview with the notice for %j", (hash) => {
    expect(parseRoute(hash)).toMatchObject({ area: "overview", segments: [], known: false });
  });

  it("decodes segments and keeps a broken percent-encoding as written", () => {
    expect(parseRoute("#/contacts/%E0%A4%A")).toMatchObject({ area: "contacts", segments: ["%E0%A4%A"] });
    expect(parseRoute("#/conflicts/%2B972%20x").segments).toEqual(["+972 x"]);
    expect(parseRoute("#/imports/history/42").segments).toEqual(["history", "42"]);
  });

  it("reads query parameters after the first question mark", () => {
    const route = parseRoute("#/transactions?q=05%2099&kind=transaction_exact");
    expect(route.area).toBe("transactions");
    expect(route.search.get("q")).toBe("05 99");
    expect(route.search.get("kind")).toBe("transaction_exact");
  });
});

describe("buildRoute", () => {
  it("encodes segments and appends non-empty parameters", () => {
    expect(buildRoute("contacts", ["a/b c"])).toBe("#/contacts/a%2Fb%20c");
    expect(buildRoute("transactions", [], { q: "x y", kind: "transaction_prefix" })).toBe("#/transactions?q=x+y&kind=transaction_prefix");
    expect(buildRoute("overview", [], {})).toBe("#/overview");
  });

  it("round-trips through parseRoute", () => {
    const route = parseRoute(buildRoute("conflicts", ["+972/599"]));
    expect(route).toMatchObject({ area: "conflicts", segments: ["+972/599"], known: true });
  });
});
