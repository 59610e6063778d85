// Delivery: the SMTP client, MIME composition and the mail senders.
