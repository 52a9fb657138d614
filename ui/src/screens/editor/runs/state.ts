// What the page runs keep beside the store: the models chosen in the page card and the read-again
// dialog (each for one page), and the page's blocks of text on the art.
import { useQuery, type QueryKey } from "@tanstack/react-query";
import { create } from "zustand";
import { commands } from "../../../bindings/commands";
import type { PageBlock } from "../../../bindings/types.gen";
import { queryClient } from "../../../state/queries";

interface Choice {
  page: string;
  model: string;
}

export const useRunChoices = create<{ again: Choice | null; read: Choice | null }>()(() => ({ again: null, read: null }));

/** The model chosen for the page, else the one given. */
export function chosenFor(choice: Choice | null, page: string, fallback: string | null): string | null {
  return choice?.page === page ? choice.model : fallback;
}

export const pageBlocksKey = (page: string, revision: unknown): QueryKey => ["page-blocks", page, revision];
export const PAGE_BLOCKS = ["page-blocks"] as const;

/**
 * The page's blocks in reading order, fetched again whenever the project's revision changes; while a
 * new list of the same page comes, the previous one stays shown.
 */
export function usePageBlocks(page: string | null | undefined, revision: unknown) {
  return useQuery<PageBlock[]>({
    queryKey: pageBlocksKey(page ?? "", revision),
    queryFn: () => commands.pageBlocks(page!),
    enabled: !!page,
    placeholderData: (previous, previousQuery) => (previousQuery?.queryKey[1] === page ? previous : undefined),
  });
}

/** Every page's blocks are read again. */
export const refreshBlocks = () => queryClient.invalidateQueries({ queryKey: PAGE_BLOCKS });
