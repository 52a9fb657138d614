// The release notes' renderer: GitHub-flavoured Markdown with raw HTML dropped. Loaded only when a
// dialog shows notes, so the start screen does not wait for the Markdown parser.
import ReactMarkdown from "react-markdown";
import remarkGfm from "remark-gfm";

export default function Markdown({ children }: { children: string }) {
  return (
    <ReactMarkdown remarkPlugins={[remarkGfm]} skipHtml>
      {children}
    </ReactMarkdown>
  );
}
