;;; emacs_client.el --- Emacs with eglot as a client of query-lsp, in batch mode  -*- lexical-binding: t -*-
;; Opens the query file, waits for the diagnostics, asks for completion at the end of the last
;; line and a hover, lists the matches of a match line as docs/editor.md does, and writes what it
;; received, one line each, to the output file. The server, the file
;; and the output come from QUERY_LSP, QUERY_FILE and OUTPUT_FILE.

(require 'eglot)

(define-derived-mode tq-mode prog-mode "tq" "Query files.")
(add-to-list 'auto-mode-alist '("\\.tq\\'" . tq-mode))
(add-to-list 'eglot-server-programs `(tq-mode . (,(getenv "QUERY_LSP"))))

;; As docs/editor.md gives it.
(defun query-lsp-match-xrefs ()
  "The matches of the `match' on this line, as xref items."
  (let ((locations (jsonrpc-request
                    (eglot--current-server-or-lose) :workspace/executeCommand
                    `(:command "query-lsp.matches"
                      :arguments [,(eglot--path-to-uri (buffer-file-name))
                                  ,(1- (line-number-at-pos))]))))
    (mapcar (lambda (location)
              (let* ((file (eglot--uri-to-path (plist-get location :uri)))
                     (start (plist-get (plist-get location :range) :start))
                     (line (1+ (plist-get start :line))))
                (xref-make (with-temp-buffer
                             (insert-file-contents file)
                             (forward-line (1- line))
                             (string-trim (thing-at-point 'line t)))
                           (xref-make-file-location file line (plist-get start :character)))))
            locations)))

(defun query-lsp-matches ()
  "List the matches of the `match' on this line in an xref buffer."
  (interactive)
  (let ((xrefs (query-lsp-match-xrefs)))
    (xref-show-xrefs (lambda () xrefs) nil)))

(defvar received '())
(defun note (format-string &rest arguments)
  (push (apply #'format format-string arguments) received))

(defun finish (status)
  (with-temp-file (getenv "OUTPUT_FILE")
    (dolist (line (reverse received)) (insert line "\n")))
  (kill-emacs status))

(defun wait-for (predicate)
  "Waits up to twenty seconds for PREDICATE, serving the server's messages meanwhile."
  (let ((deadline (+ (float-time) 20)))
    (while (and (not (funcall predicate)) (< (float-time) deadline))
      (accept-process-output nil 0.05))
    (funcall predicate)))

(defun position-text (position)
  (save-excursion
    (goto-char position)
    (format "%d:%d" (line-number-at-pos) (current-column))))

;; Eglot asks for markdown hovers only where markdown-mode is installed; the test asks as an
;; Emacs without it does, for plain text, wherever it runs.
(when (fboundp 'gfm-view-mode) (fmakunbound 'gfm-view-mode))

(find-file (getenv "QUERY_FILE"))
;; As M-x eglot does, without the command loop that eglot-ensure waits for; the folder is the
;; project.
(eglot '(tq-mode) (cons 'transient default-directory) 'eglot-lsp-server
       (list (getenv "QUERY_LSP")) "tq")
(unless (wait-for (lambda () (and (eglot-current-server) (flymake-diagnostics))))
  (note "no diagnostics arrived")
  (finish 1))
(dolist (diagnostic (sort (flymake-diagnostics)
                          (lambda (a b) (< (flymake-diagnostic-beg a) (flymake-diagnostic-beg b)))))
  (note "diagnostic %s-%s %s" (position-text (flymake-diagnostic-beg diagnostic))
        (position-text (flymake-diagnostic-end diagnostic)) (flymake-diagnostic-text diagnostic)))

;; The cursor behind the half-typed matcher on the last line, as a user leaves it.
(goto-char (point-max))
(skip-chars-backward "\n")
(let* ((capf (eglot-completion-at-point))
       (typed (buffer-substring-no-properties (nth 0 capf) (nth 1 capf))))
  (dolist (label (all-completions typed (nth 2 capf)))
    (note "completion %s" (substring-no-properties label))))

;; The hover on the named value of the third line, in the format this Emacs asks for.
(goto-char (point-min))
(forward-line 2)
(forward-char 12)
(let ((contents (plist-get (jsonrpc-request (eglot--current-server-or-lose) :textDocument/hover
                                            (eglot--TextDocumentPositionParams))
                           :contents)))
  (note "hover %s %s" (plist-get contents :kind)
        (replace-regexp-in-string "\n" " | " (plist-get contents :value))))

(dolist (xref (query-lsp-match-xrefs))
  (let ((location (xref-item-location xref)))
    (note "xref %s:%d:%d %s" (file-name-nondirectory (xref-file-location-file location))
          (xref-file-location-line location) (xref-file-location-column location)
          (xref-item-summary xref))))

(eglot-shutdown (eglot-current-server))
(finish 0)
