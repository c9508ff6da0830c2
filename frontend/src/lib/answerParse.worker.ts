// The parsing worker: JSON text of big answers is read here, off the page's
// main thread, so typing never waits for it.
import { answerParseRequest, type ParseReply, type ParseRequest } from './answerProtocol';

const scope = self as unknown as {
  postMessage: (message: ParseReply, transfer?: Transferable[]) => void;
  addEventListener: (type: 'message', listener: (event: MessageEvent<ParseRequest>) => void) => void;
};

scope.addEventListener('message', (event) => answerParseRequest(event.data, (message, transfer) => scope.postMessage(message, transfer ?? [])));
scope.postMessage({ kind: 'ready' });
