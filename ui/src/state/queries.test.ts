import { QueryClient } from "@tanstack/react-query";
import { afterEach, describe, expect, it, vi } from "vitest";
import { objectUrl, revokeReplacedObjectUrls } from "./queries";

// jsdom has no object addresses; these stand in for the browser's.
const created = URL.createObjectURL;
const revokedBefore = URL.revokeObjectURL;
afterEach(() => {
  URL.createObjectURL = created;
  URL.revokeObjectURL = revokedBefore;
});

describe("object addresses of images in the cache", () => {
  it("are given back when their query is replaced or removed, and only then", async () => {
    let n = 0;
    URL.createObjectURL = vi.fn(() => `blob:test/${++n}`);
    const revoked = vi.fn();
    URL.revokeObjectURL = revoked;
    const client = new QueryClient({ defaultOptions: { queries: { retry: false, gcTime: Infinity } } });
    const stop = revokeReplacedObjectUrls(client);
    const cover = (key: string) => client.fetchQuery({ queryKey: ["lurafe-cover", key], queryFn: () => objectUrl(new Uint8Array([1, 2])), staleTime: 0 });

    expect(await cover("a")).toBe("blob:test/1");
    expect(await cover("b")).toBe("blob:test/2");
    expect(revoked).not.toHaveBeenCalled();

    // A reload replaces the address: the old one goes, the new one stays.
    expect(await cover("a")).toBe("blob:test/3");
    expect(revoked.mock.calls).toEqual([["blob:test/1"]]);

    // No bytes: the placeholder (null); the address before it goes.
    await client.fetchQuery({ queryKey: ["lurafe-cover", "b"], queryFn: () => objectUrl(new Uint8Array()), staleTime: 0 });
    expect(revoked.mock.calls.at(-1)).toEqual(["blob:test/2"]);

    client.removeQueries({ queryKey: ["lurafe-cover", "a"] });
    expect(revoked.mock.calls.at(-1)).toEqual(["blob:test/3"]);
    expect(revoked).toHaveBeenCalledTimes(3);

    // A query whose data is not an address is left alone.
    await client.fetchQuery({ queryKey: ["project"], queryFn: () => ({ name: "blob:not-an-image" }) });
    client.clear();
    expect(revoked).toHaveBeenCalledTimes(3);
    stop();
  });
});
