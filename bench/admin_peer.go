// The peer of the admin API benchmark: a minimal net/http server that answers
// each given path with the same bytes and headers as the admin interface,
// taken from files once at start. Usage: admin_peer ADDRESS PATH=FILE...
package main

import (
	"log"
	"net/http"
	"os"
	"strings"
)

func main() {
	if len(os.Args) < 3 {
		log.Fatal("usage: admin_peer ADDRESS PATH=FILE...")
	}
	mux := http.NewServeMux()
	for _, pair := range os.Args[2:] {
		path, file, found := strings.Cut(pair, "=")
		if !found {
			log.Fatalf("not PATH=FILE: %s", pair)
		}
		body, err := os.ReadFile(file)
		if err != nil {
			log.Fatal(err)
		}
		mux.HandleFunc(path, func(w http.ResponseWriter, r *http.Request) {
			h := w.Header()
			h["Cache-Control"] = []string{"no-store"}
			h["X-Content-Type-Options"] = []string{"nosniff"}
			h["X-Frame-Options"] = []string{"DENY"}
			h["Referrer-Policy"] = []string{"no-referrer"}
			h["Content-Security-Policy"] = []string{"default-src 'self'; script-src 'self'; style-src 'self'; " +
				"connect-src 'self'; frame-ancestors 'none'; base-uri 'none'; form-action 'self'"}
			h["Content-Type"] = []string{"application/json;charset=utf-8"}
			w.Write(body)
		})
	}
	log.Fatal(http.ListenAndServe(os.Args[1], mux))
}
