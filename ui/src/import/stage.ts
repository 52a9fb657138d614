// Files dropped on the window, staged for the import screen. Nothing is staged yet: the paths the
// page may hand the core come with the import of dropped files.
export async function stageDrop(_data: DataTransfer | null): Promise<string[]> {
  return [];
}
