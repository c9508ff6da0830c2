// The page's one answer parser. The worker's script is built into the page
// script and started from a Blob address, since the window serves only the
// page's own files and its custom scheme may not load a second script.
import AnswerParseWorker from './answerParse.worker?worker&inline';
import { createAnswerParser, type AnswerParser, type WorkerLike } from './answerParser';

let parser: AnswerParser | null = null;

export function pageAnswerParser(): AnswerParser {
  parser ??= createAnswerParser({
    createWorker: () => {
      if (typeof Worker !== 'function') throw new Error('workers are not available');
      return new AnswerParseWorker() as unknown as WorkerLike;
    },
  });
  return parser;
}
